// The emulated adaptor of vestrel-emulator, reached through a local socket. Connecting is
// plugging the adaptor in; the connection closing (either side) is unplugging it. While no
// connection stands, a new attempt is made every `reconnectMs`, so the adaptor shows up soon after
// the emulator starts and again after it restarts. The device is listed from the emulator's 'A'
// message on, with the identity it gives.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "hid/HidController.h"

class QLocalSocket;
class QTimer;

namespace vestrel {

class SocketHidController : public HidController {
 public:
  explicit SocketHidController(const QString& socketPath, int reconnectMs = 500);
  ~SocketHidController() override;

  void SetDeviceChangeHandler(std::function<void()> handler) override;
  void Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) override;
  std::unique_ptr<HidDevice> CheckOut(int index) override;

  // The emulator's adaptor is plugged in (connected and introduced by its 'A' message).
  bool Present() const;

  struct Link;  // shared with the devices handed out

 private:
  void Connect();
  void OnReadyRead();
  void OnClosed();
  void ProtocolError();
  void RaiseDeviceChange();

  QObject context_;
  QString path_;
  int reconnectMs_;
  std::function<void()> deviceChange_;
  std::shared_ptr<Link> link_;
  std::unique_ptr<QTimer> reconnect_;
  bool reading_ = false;
};

}  // namespace vestrel
