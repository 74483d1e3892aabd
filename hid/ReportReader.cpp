#include "hid/ReportReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vestrel {

struct ReportReader::Channel {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;       // guarded by mutex
  bool delivered = false;  // guarded by mutex
  std::atomic<int> sleepMs{100};
  // Touched on the user-interface thread only.
  HidDevice::DataHandler handler;
  HidDevice* owner = nullptr;
};

ReportReader::ReportReader() = default;

ReportReader::~ReportReader() {
  Stop();
}

void ReportReader::SetSleepTime(int ms) {
  sleepMs_ = ms;
  if (channel_) channel_->sleepMs = ms;
}

void ReportReader::Start(ReportSource& source, HidDevice& owner, HidDevice::DataHandler handler,
                         int sleepMs) {
  Stop();
  if (!handler || !QCoreApplication::instance()) return;
  sleepMs_ = sleepMs;
  auto channel = std::make_shared<Channel>();
  channel->sleepMs = sleepMs;
  channel->handler = std::move(handler);
  channel->owner = &owner;
  channel_ = channel;
  thread_ = QThread::create([channel, &source] { ReadLoop(channel, source); });
  thread_->start();
}

void ReportReader::Stop() {
  if (!thread_) return;
  const std::shared_ptr<Channel> channel = std::move(channel_);
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->stop = true;
  }
  channel->wake.notify_all();
  // A read returns within the sleep time; a hand-over wakes at once.
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
  // The handler may be running right now (Stop called from inside it): Deliver holds its own copy.
  channel->handler = nullptr;
  channel->owner = nullptr;
}

void ReportReader::ReadLoop(const std::shared_ptr<Channel>& channel, ReportSource& source) {
  std::vector<uint8_t> buffer(kReadBufferSize);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(channel->mutex);
      if (channel->stop) return;
    }
    const int length = source.Read(buffer.data(), buffer.size(), channel->sleepMs.load());
    if (length < 0) return;  // the device is gone; its device-change event follows
    if (length == 0) continue;
    auto report = std::make_shared<std::vector<uint8_t>>(
        buffer.begin(),
        buffer.begin() + std::min<size_t>(static_cast<size_t>(length), buffer.size()));

    std::unique_lock<std::mutex> lock(channel->mutex);
    if (channel->stop) return;
    channel->delivered = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [channel, report] { Deliver(channel, report->data(), report->size()); },
        Qt::QueuedConnection);
    channel->wake.wait(lock, [&] { return channel->delivered || channel->stop; });
    if (channel->stop) return;
  }
}

void ReportReader::Deliver(const std::shared_ptr<Channel>& channel, const uint8_t* report,
                           size_t size) {
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    if (channel->stop) return;  // stopped while this hand-over was queued
  }
  // A copy: the handler may stop this reader (and so clear the stored one) while it runs.
  HidDevice::DataHandler handler = channel->handler;
  HidDevice* owner = channel->owner;
  if (handler && owner && size > 0) {
    const size_t dataSize = std::min<size_t>(size - 1, 0xFFFF);
    handler(*owner, report[0], report + 1, static_cast<uint16_t>(dataSize));
  }
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->delivered = true;
  }
  channel->wake.notify_all();
}

}  // namespace vestrel
