// The desktop keyring (the Secret Service, or the desktop's wallet) through
// QtKeychain. Each call waits in a local event loop for at most a time-out, so
// a keyring that does not answer never holds the program up for long; after
// one such call the keyring counts as absent for the rest of the run. Never
// falls back to a clear file of its own.
// Main thread only; needs the application object.
#pragma once

#include <QtCore/QString>

#include "app/Keyring.h"

namespace app::ui {

class DesktopKeyring : public Keyring {
 public:
  static constexpr int kDefaultTimeoutMs = 2000;

  explicit DesktopKeyring(QString service, int timeoutMs = kDefaultTimeoutMs);

  Entry Read(const std::string& key) override;
  bool Write(const std::string& key, const std::string& value) override;

 private:
  QString service_;
  int timeoutMs_;
  bool silent_ = false;  // a call found no keyring: the next ones do not wait
};

}  // namespace app::ui
