// Gives every request of the browser views the current topic URL as its
// Referer, so a forum's pictures load as they do on the forum's own page.
// With no current topic no Referer is added. The slot is read whole on every
// request, from whatever thread the browser calls on.
#pragma once

#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>

#include "app/RefererSlot.h"

namespace app::ui {

class RefererInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  RefererInterceptor(const RefererSlot& slot, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), slot_(slot) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  const RefererSlot& slot_;
};

}  // namespace app::ui
