/*
 * Bridges the emulator to one tool over a local socket and writes the traffic as JSON trace lines.
 * Listen opens the server; each accepted connection becomes the single client, is sent the adaptor
 * hello and bumps the connection counter. OnReadyRead passes the incoming bytes through the
 * message reader and hands each output report to Emulator::OnOutputReport. The emulator's
 * sendInputReport callback schedules each answer on a timer, and the connection counter, shared by
 * the scheduling and the sending, makes answers that come due after a disconnect or reconnect be
 * dropped. DropClient ends the connection on a protocol error, unplug, Close or the peer leaving.
 */
#include "emulator/SocketServer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/Text.h"

namespace vestrel::emu {

namespace {

// Gives the trace's report field, two hex characters per byte, so a 3-byte report gives 6
// characters and an empty one gives an empty string.
std::string Hex(const uint8_t* data, size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i)
    AppendHexByte(text, data[i], false);
  return text;
}

// Always three decimals, so 12.3456 ms is written as 12.346.
std::string Milliseconds(double tMs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", tMs);
  return text;
}

// Event names are ours; still, never write a quote or a backslash unescaped.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // Control characters are dropped rather than escaped, so a newline in an event name cannot
    // split the one-object-per-line trace.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string TraceReportLine(double tMs, bool fromHost, const uint8_t* report, size_t length) {
  return "{\"t_ms\": " + Milliseconds(tMs) + ", \"dir\": \"" + (fromHost ? "host" : "esc") +
         "\", \"report\": \"" + Hex(report, length) + "\"}";
}

std::string TraceEventLine(double tMs, const std::string& event) {
  return "{\"t_ms\": " + Milliseconds(tMs) +
         ", \"dir\": \"event\", \"event\": " + JsonString(event) + "}";
}

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

// The new file is opened before the old one is closed, so a failed Open leaves the earlier trace
// still being written.
bool TraceFile::Open(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    if (error) *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (file_) std::fclose(file_);
  file_ = file;
  return true;
}

void TraceFile::Write(const std::string& line) {
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

SocketServer::SocketServer(Emulator& emulator) : emulator_(emulator) {
  started_.start();
  // The connection number is taken when the answer is scheduled, not when it is sent, so
  // SendInputReport can tell whether the tool it answers is still the one connected after delayMs.
  emulator_.sendInputReport = [this](std::vector<uint8_t> report, uint32_t delayMs) {
    const uint64_t connection = connection_;
    QTimer::singleShot(
        static_cast<int>(delayMs), Qt::PreciseTimer, &context_,
        [this, connection, report = std::move(report)] { SendInputReport(connection, report); });
  };
  emulator_.unplug = [this] { DropClient(); };
}

// The callbacks are cleared so the emulator cannot call into a server that no longer exists.
SocketServer::~SocketServer() {
  Close();
  emulator_.sendInputReport = nullptr;
  emulator_.unplug = nullptr;
}

bool SocketServer::OpenTrace(const std::string& path, std::string* error) {
  return trace_.Open(path, error);
}

// Nanoseconds since construction, as milliseconds: 12345678 ns gives 12.345678 ms.
double SocketServer::NowMs() const {
  return static_cast<double>(started_.nsecsElapsed()) / 1e6;
}

void SocketServer::Trace(const std::string& line) {
  trace_.Write(line);
}

bool SocketServer::Listen(const QString& path, std::string* error) {
  Close();
  if (QFile::exists(path)) {
    // Someone answering there is a running emulator (or another program): leave it alone.
    QLocalSocket probe;
    probe.connectToServer(path);
    // No answer within 200 ms means the file was left behind, so it is removed before listening.
    if (probe.waitForConnected(200)) {
      probe.abort();
      if (error) *error = "another program listens at " + path.toStdString();
      return false;
    }
    QLocalServer::removeServer(path);
  }
  server_ = std::make_unique<QLocalServer>();
  // Only this user may play with the adaptor.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    if (error)
      *error =
          "cannot listen at " + path.toStdString() + ": " + server_->errorString().toStdString();
    server_.reset();
    return false;
  }
  // Tied to context_, so the connection ends with the server.
  QObject::connect(server_.get(), &QLocalServer::newConnection, &context_,
                   [this] { OnNewConnection(); });
  return true;
}

void SocketServer::Close() {
  DropClient();
  if (server_) {
    server_->close();  // removes the socket file
    server_.reset();
  }
}

void SocketServer::OnNewConnection() {
  // Takes every pending connection, not just one, since a single signal may stand for several.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (client_) {
      // One tool at a time: a second one finds the adaptor taken.
      socket->abort();
      socket->deleteLater();
      continue;
    }
    client_ = socket;
    // A new number makes answers still scheduled for an earlier connection be dropped; the reader
    // is cleared so its leftover bytes are not read as this tool's.
    ++connection_;
    reader_.Clear();
    QObject::connect(socket, &QLocalSocket::readyRead, &context_, [this] { OnReadyRead(); });
    QObject::connect(socket, &QLocalSocket::disconnected, &context_, [this, socket] {
      // A late signal from an older socket must not drop the client that replaced it.
      if (socket == client_) DropClient();
    });
    Trace(TraceEventLine(NowMs(), "connected"));

    const AdaptorInfo& adaptor = emulator_.adaptor;
    emulink::AdaptorHello hello{adaptor.vendorId, adaptor.productId, adaptor.outputReportLength,
                                adaptor.inputReportLength, adaptor.product};
    const std::vector<uint8_t> message = emulink::EncodeHello(hello);
    client_->write(reinterpret_cast<const char*>(message.data()),
                   static_cast<qint64>(message.size()));
    client_->flush();
  }
}

void SocketServer::DropClient() {
  if (!client_) return;
  QLocalSocket* socket = client_;
  client_ = nullptr;
  ++connection_;  // reports still on their way belong to the connection that ended
  // Disconnected first, so the socket's own signals during abort cannot reach OnReadyRead or this
  // method again.
  QObject::disconnect(socket, nullptr, &context_, nullptr);
  socket->abort();
  socket->deleteLater();  // this may run inside one of its own signals
  reader_.Clear();
  Trace(TraceEventLine(NowMs(), "disconnected"));
}

void SocketServer::Send(uint8_t type, const std::vector<uint8_t>& payload) {
  if (!client_) return;
  const std::vector<uint8_t> message = emulink::EncodeMessage(type, payload.data(), payload.size());
  if (message.empty()) return;
  client_->write(reinterpret_cast<const char*>(message.data()),
                 static_cast<qint64>(message.size()));
  client_->flush();
}

void SocketServer::SendInputReport(uint64_t connection, const std::vector<uint8_t>& report) {
  // Dropped when no tool is connected or the connection it was scheduled for has ended, and an
  // empty report is never sent.
  if (!client_ || connection != connection_ || report.empty()) return;
  Trace(TraceReportLine(NowMs(), false, report.data(), report.size()));
  Send(emulink::kInputMessage, report);
}

void SocketServer::OnReadyRead() {
  if (reading_) return;  // the outer call takes everything that comes
  reading_ = true;
  // Loops while a client remains, because OnOutputReport may unplug it; each pass feeds what
  // arrived (often nothing after the first) and takes one message, so several messages that came
  // together are handled one per pass until the reader needs more bytes.
  while (client_) {
    const QByteArray bytes = client_->readAll();
    reader_.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()),
                 static_cast<size_t>(bytes.size()));
    emulink::Message message;
    const auto result = reader_.Next(message);
    if (result == emulink::MessageReader::Result::NeedMore) break;
    // Anything but an output message from the tool counts as a protocol error.
    if (result == emulink::MessageReader::Result::Error ||
        message.type != emulink::kOutputMessage) {
      DropClient();  // a protocol error closes the connection
      break;
    }
    Trace(TraceReportLine(NowMs(), true, message.payload.data(), message.payload.size()));
    // The emulator may answer (sendInputReport) or pull the plug (unplug) from in here.
    emulator_.OnOutputReport(message.payload.data(), message.payload.size());
  }
  reading_ = false;
}

}  // namespace vestrel::emu
