// The transport of vestrel-emulator: a local (Unix-domain) socket server that plays the adaptor
// for one tool connection at a time. Connecting is plugging the adaptor in: the server sends the
// 'A' message; 'O' messages go to Emulator::OnOutputReport, what Emulator::sendInputReport gives
// goes back as 'I' after its delay, and Emulator::unplug ends the connection. The socket format is
// in hid/EmulatorLink.h and docs/emulator.md.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "hid/EmulatorLink.h"

class QLocalServer;
class QLocalSocket;

namespace vestrel::emu {

// One trace line (no newline), a JSON object:
//   {"t_ms": 12.345, "dir": "host", "report": "01a500ff5a00..."}   host: written by the tool,
//                                                                  esc: delivered to the tool
//   {"t_ms": 0.120, "dir": "event", "event": "connected"}
std::string TraceReportLine(double tMs, bool fromHost, const uint8_t* report, size_t length);
std::string TraceEventLine(double tMs, const std::string& event);

class TraceFile {
 public:
  ~TraceFile();
  // Creates (or empties) the file. False with a reason when it cannot be opened.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes one line and flushes it, so the trace is complete whenever the program ends.
  void Write(const std::string& line);

 private:
  std::FILE* file_ = nullptr;
};

class SocketServer {
 public:
  explicit SocketServer(Emulator& emulator);
  ~SocketServer();

  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Writes the trace to `path` from now on.
  bool OpenTrace(const std::string& path, std::string* error);
  // Listens at `path`. A socket file left behind by an emulator that is gone is replaced; one that
  // another program still listens at is not. False with a reason otherwise.
  bool Listen(const QString& path, std::string* error);
  // Ends the connection, stops listening and removes the socket file.
  void Close();

  bool ToolConnected() const { return client_ != nullptr; }

 private:
  double NowMs() const;
  void OnNewConnection();
  void OnReadyRead();
  void DropClient();
  void Send(uint8_t type, const std::vector<uint8_t>& payload);
  void SendInputReport(uint64_t connection, const std::vector<uint8_t>& report);
  void Trace(const std::string& line);

  Emulator& emulator_;
  QObject context_;
  std::unique_ptr<QLocalServer> server_;
  QLocalSocket* client_ = nullptr;
  uint64_t connection_ = 0;  // counts connections; a report belongs to the one it answers
  emulink::MessageReader reader_;
  QElapsedTimer started_;
  TraceFile trace_;
  bool reading_ = false;
};

}  // namespace vestrel::emu
