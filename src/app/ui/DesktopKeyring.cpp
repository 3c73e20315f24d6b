#include "app/ui/DesktopKeyring.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <memory>

namespace app::ui {
namespace {

struct Outcome {
  bool done = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString text;
};

// Starts the job and waits for it, at most `timeoutMs`. A job that has not
// finished by then is left to finish (and delete itself) on its own.
std::shared_ptr<Outcome> Run(QKeychain::Job* job, int timeoutMs) {
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
    outcome->done = true;
    outcome->error = j->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->text = read->textData();
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);  // never a clear file behind the user's back
  job->start();
  if (!outcome->done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return outcome;
}

}  // namespace

DesktopKeyring::DesktopKeyring(QString service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs) {}

Keyring::Entry DesktopKeyring::Read(const std::string& key) {
  if (silent_) return {};
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(QString::fromStdString(key));
  const auto outcome = Run(job, timeoutMs_);
  if (outcome->done && outcome->error == QKeychain::NoError)
    return {Status::kFound, outcome->text.toStdString()};
  if (outcome->done && outcome->error == QKeychain::EntryNotFound) return {Status::kNotFound, ""};
  silent_ = true;
  return {};
}

bool DesktopKeyring::Write(const std::string& key, const std::string& value) {
  if (silent_) return false;
  QKeychain::Job* job = nullptr;
  if (value.empty()) {
    job = new QKeychain::DeletePasswordJob(service_);
  } else {
    auto* write = new QKeychain::WritePasswordJob(service_);
    write->setTextData(QString::fromStdString(value));
    job = write;
  }
  job->setKey(QString::fromStdString(key));
  const auto outcome = Run(job, timeoutMs_);
  // Removing what is not there is done as well.
  if (outcome->done &&
      (outcome->error == QKeychain::NoError || (value.empty() && outcome->error == QKeychain::EntryNotFound)))
    return true;
  if (!outcome->done || outcome->error == QKeychain::NoBackendAvailable) silent_ = true;
  return false;
}

}  // namespace app::ui
