#include "app/CommandDispatcher.h"

namespace app {

CommandDispatcher::CommandDispatcher(CommandSink& sink, QObject* parent) : QObject(parent), sink_(sink) {
  timer_.setSingleShot(true);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &CommandDispatcher::DoCommand);
}

bool CommandDispatcher::Navigate(const std::string& url) {
  using Action = NavigationDecision::Action;
  const NavigationDecision d = ClassifyNavigation(url);
  // A page the program wrote itself is not a link the user followed: it
  // neither runs nor disturbs a command.
  if (IsGeneratedPageUrl(url)) return true;
  // Any other navigation but a "StartNavigate" link leaves kind "none"
  // behind, so a command still waiting for its tick then does nothing.
  if (d.action != Action::kLibraryTab) kind_ = d.kind;
  switch (d.action) {
    case Action::kRunCommand:
      pending_ = url;
      timer_.start();
      return false;
    case Action::kLibraryTab:
      sink_.ShowLibraryTab();
      return false;
    case Action::kAllow:
      return true;
    case Action::kOpenExternal:
      sink_.OpenExternal(url);
      return false;
    case Action::kRefuse:
      return false;
  }
  return false;
}

void CommandDispatcher::DoCommand() {
  timer_.stop();
  const CommandKind kind = kind_;
  switch (kind) {
    case CommandKind::kWebList:
      sink_.LoadWebList(CommandUrlArgument(kind, pending_));
      break;
    case CommandKind::kTopic:
    case CommandKind::kTopicList:
      sink_.OpenWebTopicLink(CommandUrlArgument(kind, pending_));
      break;
    case CommandKind::kPageNumber:
      if (int n = CommandNumber(kind, pending_); n > 0) sink_.ShowLibraryTopicPage(n);
      break;
    case CommandKind::kFolder:
      if (int n = CommandNumber(kind, pending_); n > 0) sink_.LocateFolder(n);
      break;
    case CommandKind::kPageListNumber:
      if (int n = CommandNumber(kind, pending_); n > 0) sink_.ShowLibraryListPage(n);
      break;
    case CommandKind::kNone:
      break;
  }
}

}  // namespace app
