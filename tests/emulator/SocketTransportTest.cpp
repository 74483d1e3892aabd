// The emulator on its local socket, end to end with the tool's side of it, in one process with a
// real event loop. Waits are bounded and end as soon as what they wait for happened.
#include "emulator/SocketServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "emulator/Emulator.h"
#include "hid/AdaptorManager.h"
#include "hid/CompositeHidController.h"
#include "hid/EmulatorLink.h"
#include "hid/SocketHidController.h"

namespace vestrel::emu {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPatienceMs = 5000;
const Bytes kHello = {0xA5, 0x00, 0xFF, 0x5A};
const Bytes kHelloAnswer = {0xA5, 0x01, 0xFE, 0x5A};

std::vector<QJsonObject> ReadTrace(const QString& path) {
  std::vector<QJsonObject> lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return lines;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    lines.push_back(doc.object());
  }
  return lines;
}

// The tool's side: the socket controller and the adaptor manager on the real clock.
struct Tool {
  explicit Tool(const QString& path)
      : hid(path), manager(hid, clock, state, [this] { ++timerStarts; }) {}

  bool WaitPresent(bool present) {
    return clock.WaitUntil([&] { return manager.AdaptorPresent() == present; }, kPatienceMs);
  }
  // Sends hello and returns what came back (empty when nothing did).
  Bytes Hello() {
    if (manager.SendReport(kHello.data(), 4) != 1) return {};
    Bytes buffer(512, 0);
    if (manager.ReceiveReport(buffer.data(), 150) != 1) return {};
    return Bytes(buffer.begin(), buffer.begin() + 4);
  }

  QtEventClock clock;
  SessionState state;
  SocketHidController hid;
  int timerStarts = 0;
  AdaptorManager manager;
};

class SocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("adaptor.sock");
    tracePath = dir.filePath("trace.jsonl");
  }
  bool Listen() {
    std::string error;
    const bool ok = server.Listen(path, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  QTemporaryDir dir;
  QString path;
  QString tracePath;
  Emulator emulator;
  SocketServer server{emulator};
  QtEventClock clock;
};

TEST_F(SocketTransportTest, HelloIsAnsweredAndTheAdaptorFollowsTheEmulator) {
  std::string error;
  ASSERT_TRUE(server.OpenTrace(tracePath.toStdString(), &error)) << error;
  Tool tool(path);          // started first: it keeps trying until the emulator is there
  WaitMs(tool.clock, 100);  // its first attempt has failed by now
  EXPECT_FALSE(tool.manager.AdaptorPresent());
  ASSERT_TRUE(Listen());

  ASSERT_TRUE(tool.WaitPresent(true));
  EXPECT_EQ(tool.manager.DevListBox().Text(0), "Vestrel Adaptor");
  EXPECT_GT(tool.timerStarts, 0);
  EXPECT_EQ(tool.Hello(), kHelloAnswer);

  server.Close();
  EXPECT_FALSE(QFile::exists(path));
  ASSERT_TRUE(tool.WaitPresent(false));
  EXPECT_EQ(tool.manager.CurrentDevice(), nullptr);

  ASSERT_TRUE(Listen());
  ASSERT_TRUE(tool.WaitPresent(true));
  EXPECT_EQ(tool.Hello(), kHelloAnswer);
  server.Close();

  const auto trace = ReadTrace(tracePath);
  std::vector<std::string> kinds;
  double last = -1;
  for (const QJsonObject& line : trace) {
    const double t = line["t_ms"].toDouble(-1);
    EXPECT_GE(t, last);
    last = t;
    const std::string dirText = line["dir"].toString().toStdString();
    kinds.push_back(dirText == "event" ? line["event"].toString().toStdString() : dirText);
    if (dirText == "host") {
      EXPECT_EQ(line["report"].toString().toStdString(), "01a500ff5a" + std::string(2 * 60, '0'));
    }
    if (dirText == "esc") {
      EXPECT_EQ(line["report"].toString().left(10).toStdString(), "01a501fe5a");
      EXPECT_EQ(line["report"].toString().size(), 2 * 65);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"connected", "host", "esc", "disconnected",
                                             "connected", "host", "esc", "disconnected"}));
}

TEST_F(SocketTransportTest, WithoutAnEscTheAdaptorIsListedButSilent) {
  emulator.escPresent = false;
  emulator.adaptor.product = "";
  ASSERT_TRUE(Listen());
  Tool tool(path);
  ASSERT_TRUE(tool.WaitPresent(true));
  EXPECT_EQ(tool.manager.DevListBox().Text(0), "Device VID=10C4 PID=82CD");
  EXPECT_TRUE(tool.Hello().empty());
}

TEST_F(SocketTransportTest, PullingThePlugEndsTheConnectionAndTheToolComesBack) {
  emulator.faults.unplugAfter = 1;
  ASSERT_TRUE(Listen());
  Tool tool(path);
  ASSERT_TRUE(tool.WaitPresent(true));
  EXPECT_EQ(tool.manager.SendReport(kHello.data(), 4), 1);
  ASSERT_TRUE(tool.WaitPresent(false));
  ASSERT_TRUE(tool.WaitPresent(true));  // plugged in again by the next connection
  EXPECT_EQ(tool.Hello(), kHelloAnswer);
}

TEST_F(SocketTransportTest, ADeviceOfAnEndedConnectionFailsItsWrites) {
  ASSERT_TRUE(Listen());
  SocketHidController hid(path);
  ASSERT_TRUE(clock.WaitUntil([&] { return hid.Present(); }, kPatienceMs));
  auto device = hid.CheckOut(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(hid.CheckOut(0), nullptr);  // one holder at a time
  const Bytes report(65, 1);
  EXPECT_TRUE(device->WriteReport(report.data(), report.size()));
  server.Close();
  ASSERT_TRUE(clock.WaitUntil([&] { return !hid.Present(); }, kPatienceMs));
  EXPECT_FALSE(device->WriteReport(report.data(), report.size()));
}

TEST_F(SocketTransportTest, OneToolAtATime) {
  ASSERT_TRUE(Listen());
  Tool tool(path);
  ASSERT_TRUE(tool.WaitPresent(true));

  QLocalSocket second;
  second.connectToServer(path);
  // The second connection is closed without being introduced to the adaptor.
  ASSERT_TRUE(clock.WaitUntil([&] { return second.state() == QLocalSocket::UnconnectedState; },
                              kPatienceMs));
  EXPECT_EQ(second.bytesAvailable(), 0);
  EXPECT_TRUE(tool.manager.AdaptorPresent());
  EXPECT_EQ(tool.Hello(), kHelloAnswer);
}

TEST_F(SocketTransportTest, TheEmulatorClosesOnAProtocolError) {
  std::string error;
  ASSERT_TRUE(server.OpenTrace(tracePath.toStdString(), &error)) << error;
  ASSERT_TRUE(Listen());
  const std::vector<Bytes> bad = {
      {'X', 0, 0},                              // unknown type
      emulink::EncodeMessage('I', nullptr, 0),  // a report in the emulator's own direction
      emulink::EncodeMessage('A', nullptr, 0),
  };
  for (const Bytes& message : bad) {
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(clock.WaitUntil([&] { return client.bytesAvailable() > 0; }, kPatienceMs));
    client.write(reinterpret_cast<const char*>(message.data()),
                 static_cast<qint64>(message.size()));
    client.flush();
    EXPECT_TRUE(clock.WaitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; },
                                kPatienceMs))
        << "type " << message[0];
  }
  // And the next tool is served as usual.
  Tool tool(path);
  ASSERT_TRUE(tool.WaitPresent(true));
  EXPECT_EQ(tool.Hello(), kHelloAnswer);

  int connected = 0, disconnected = 0;
  for (const QJsonObject& line : ReadTrace(tracePath)) {
    connected += line["event"].toString() == "connected";
    disconnected += line["event"].toString() == "disconnected";
  }
  EXPECT_EQ(connected, 4);
  EXPECT_EQ(disconnected, 3);
}

TEST_F(SocketTransportTest, TheToolsControllerListsTheEmulatorNamedInTheEnvironment) {
  ASSERT_TRUE(Listen());
  qputenv("VESTREL_EMULATOR", path.toLocal8Bit());
  std::unique_ptr<HidController> hid = CreateSystemHidController();
  qunsetenv("VESTREL_EMULATOR");
  SessionState state;
  AdaptorManager manager(*hid, clock, state, [] {});
  ASSERT_TRUE(clock.WaitUntil([&] { return manager.AdaptorPresent(); }, kPatienceMs));
  // Last in the list (after any real adaptor), so it is the one bound.
  const int last = manager.DevListBox().Count() - 1;
  EXPECT_EQ(manager.DevListBox().ItemIndex(), last);
  EXPECT_EQ(manager.DevListBox().Text(last), "Vestrel Adaptor");
  EXPECT_EQ(manager.SendReport(kHello.data(), 4), 1);
  Bytes buffer(512, 0);
  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), kHelloAnswer);
}

// A stand-in emulator that says what the test wants, to see how the tool takes it.
TEST(SocketHidControllerTest, TheToolClosesOnAProtocolErrorAndTriesAgain) {
  QTemporaryDir dir;
  const QString path = dir.filePath("fake.sock");
  QtEventClock clock;
  QLocalServer fake;
  ASSERT_TRUE(fake.listen(path));

  const Bytes hello = emulink::EncodeHello({0x10C4, 0x82CD, 65, 65, "Fake"});
  const std::vector<Bytes> bad = {
      {'Q', 0, 0},
      emulink::EncodeMessage('O', nullptr, 0),  // the tool's own direction
      hello,                                    // introduced twice
  };
  SocketHidController hid(path, 50);
  int changes = 0;
  hid.SetDeviceChangeHandler([&] { ++changes; });
  for (const Bytes& message : bad) {
    ASSERT_TRUE(clock.WaitUntil([&] { return fake.hasPendingConnections(); }, kPatienceMs));
    QLocalSocket* connection = fake.nextPendingConnection();
    connection->write(reinterpret_cast<const char*>(hello.data()),
                      static_cast<qint64>(hello.size()));
    ASSERT_TRUE(clock.WaitUntil([&] { return hid.Present(); }, kPatienceMs));
    const int before = changes;
    connection->write(reinterpret_cast<const char*>(message.data()),
                      static_cast<qint64>(message.size()));
    EXPECT_TRUE(clock.WaitUntil([&] { return !hid.Present(); }, kPatienceMs))
        << "type " << message[0];
    EXPECT_EQ(changes, before + 1);  // unplugged
    EXPECT_TRUE(clock.WaitUntil(
        [&] { return connection->state() == QLocalSocket::UnconnectedState; }, kPatienceMs));
    delete connection;
  }

  // A short 'A' message introduces nothing.
  ASSERT_TRUE(clock.WaitUntil([&] { return fake.hasPendingConnections(); }, kPatienceMs));
  QLocalSocket* connection = fake.nextPendingConnection();
  const Bytes shortHello = emulink::EncodeMessage('A', hello.data() + 3, 7);
  connection->write(reinterpret_cast<const char*>(shortHello.data()),
                    static_cast<qint64>(shortHello.size()));
  EXPECT_TRUE(clock.WaitUntil([&] { return connection->state() == QLocalSocket::UnconnectedState; },
                              kPatienceMs));
  EXPECT_FALSE(hid.Present());
  delete connection;
}

// The tool writes a report straight to the socket when Qt holds nothing unsent, and through Qt's
// buffer when the socket is full. Whichever way each report goes, the emulator must get every one
// whole and in the order written, also when room comes back while Qt still holds some.
TEST(SocketHidControllerTest, ReportsArriveWholeAndInOrderWhenTheSocketFillsAndDrains) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath("slow.sock"));
  // The emulator's side is a plain socket read with plain reads, so that the test decides when
  // the tool's socket has room again.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  QtEventClock clock;
  SocketHidController hid(QFile::decodeName(path));
  int fd = -1;
  ASSERT_TRUE(clock.WaitUntil(
      [&] { return (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; },
      kPatienceMs));
  ::close(listener);
  const Bytes hello = emulink::EncodeHello({0x10C4, 0x82CD, 65, 65, "Slow"});
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  ASSERT_TRUE(clock.WaitUntil([&] { return hid.Present(); }, kPatienceMs));
  auto device = hid.CheckOut(0);
  ASSERT_NE(device, nullptr);

  uint32_t written = 0;
  auto writeReports = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++written) {
      Bytes report(65, 0);
      report[0] = 4;
      for (size_t k = 0; k < 4; ++k)
        report[1 + k] = static_cast<uint8_t>(written >> (8 * k));
      report[64] = 0xEE;
      ASSERT_TRUE(device->WriteReport(report.data(), report.size())) << "report " << written;
    }
  };
  Bytes stream;
  auto readSome = [&](size_t most) {
    std::vector<uint8_t> chunk(most);
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got > 0) stream.insert(stream.end(), chunk.begin(), chunk.begin() + got);
    return got > 0;
  };

  // Far more than the socket holds (the kernel counts a few hundred bytes for each small write),
  // with nothing read meanwhile: the rest waits in Qt's buffer.
  writeReports(3000);
  // Room again, while Qt still holds reports that must go first.
  ASSERT_TRUE(readSome(4096));
  writeReports(20);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(readSome(4096));
    writeReports(20);
  }
  const size_t messageSize = emulink::kHeaderSize + 65;
  const size_t total = size_t{written} * messageSize;
  ASSERT_TRUE(clock.WaitUntil(
      [&] {
        while (readSome(65536)) {
        }
        return stream.size() >= total;
      },
      kPatienceMs));
  EXPECT_EQ(stream.size(), total);

  emulink::MessageReader reader;
  reader.Feed(stream.data(), stream.size());
  emulink::Message message;
  for (uint32_t expected = 0; expected < written; ++expected) {
    ASSERT_EQ(reader.Next(message), emulink::MessageReader::Result::Message) << expected;
    ASSERT_EQ(message.type, emulink::kOutputMessage);
    ASSERT_EQ(message.payload.size(), 65u);
    uint32_t sequence = 0;
    for (size_t k = 0; k < 4; ++k)
      sequence |= uint32_t{message.payload[1 + k]} << (8 * k);
    ASSERT_EQ(sequence, expected) << "a report overtook another";
    ASSERT_EQ(message.payload[64], 0xEE);
  }
  EXPECT_EQ(reader.Next(message), emulink::MessageReader::Result::NeedMore);
  ::close(fd);
}

}  // namespace
}  // namespace vestrel::emu
