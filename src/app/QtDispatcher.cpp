#include "app/QtDispatcher.h"

#include <QtCore/QMetaObject>

namespace app {

QtDispatcher::QtDispatcher() : target_(std::make_shared<Target>()), context_(std::make_unique<QObject>()) {
  target_->context = context_.get();
}

QtDispatcher::~QtDispatcher() {
  std::unique_lock lock(target_->mutex);
  target_->context = nullptr;
}

void QtDispatcher::Post(Task task) {
  std::shared_lock lock(target_->mutex);
  if (target_->context == nullptr) return;
  // Queued on the context: a task still in the queue when the context is
  // deleted is discarded with it.
  QMetaObject::invokeMethod(target_->context, std::move(task), Qt::QueuedConnection);
}

}  // namespace app
