/*
 * Copies the slot's text and sets it as the header on http and https requests; other schemes pass
 * unchanged.
 */
#include "app/ui/RefererInterceptor.h"

namespace app::ui {

void RefererInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const std::string referer = slot_.Get();
  if (referer.empty()) return;
  const QString scheme = info.requestUrl().scheme();
  if (scheme != "http" && scheme != "https") return;
  info.setHttpHeader("Referer", QByteArray::fromStdString(referer));
}

}  // namespace app::ui
