// Traffic in both directions at once from several threads, with peers vanishing mid-operation and
// hosts and links stopped while traffic still arrives: nothing crashes or leaks (run under the
// sanitizers), every accepted notification and write is answered, and nothing is reported for a
// host or link once its stop has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "ble_api.h"
#include "fake_bluez_control.h"

namespace {

using solvane::ble::Bytes;
using solvane::ble::Event;
using solvane::ble::Kind;

constexpr int kOperations = 10'000;
constexpr std::size_t kLongest = 600;

// Counts events per kind and id, and catches any event for an id after it was stopped.
class Counter final : public solvane::ble::Listener {
 public:
  void event(const Event& event) override {
    std::lock_guard lock(mutex_);
    ++counts_[{event.kind, event.a}];
    if (stopped_.count(event.a) != 0) ++late_;
    if (event.data && event.data->size() > kLongest) ++oversized_;
    changed_.notify_all();
  }

  int count(Kind kind, std::int64_t id) {
    std::lock_guard lock(mutex_);
    return counts_[{kind, id}];
  }

  // From now on nothing may arrive for `id`.
  void stopped(std::int64_t id) {
    std::lock_guard lock(mutex_);
    stopped_.insert(id);
  }

  int late() {
    std::lock_guard lock(mutex_);
    return late_;
  }

  int oversized() {
    std::lock_guard lock(mutex_);
    return oversized_;
  }

  // Waits up to two minutes for `done`, checked under the lock on every event.
  bool waitFor(const std::function<bool(Counter&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
      lock.unlock();
      bool result = done(*this);
      lock.lock();
      return result;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<Kind, std::int64_t>, int> counts_;
  std::set<std::int64_t> stopped_;
  int late_ = 0;
  int oversized_ = 0;
};

Bytes randomBytes(std::mt19937& random) {
  Bytes bytes(std::uniform_int_distribution<std::size_t>(0, kLongest)(random));
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::int64_t addressOf(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != ':') hex += c;
  return std::stoll(hex, nullptr, 16);
}

class Burst : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = std::make_unique<Counter>();
    counter = listener.get();
    ASSERT_TRUE(solvane_ble_init(std::move(listener)));
    ASSERT_TRUE(counter->waitFor([](Counter& c) { return c.count(Kind::Radio, 0) == 1; }));
  }

  void TearDown() override { solvane_ble_shutdown(); }

  // Waits for the fake to have sent all its burst traffic.
  void awaitFakeIdle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (fake.call("Bursting") != "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the fake's bursts did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Starts a host and waits until it advertises: everything the library was sent before has then
  // been handled, since BlueZ's answers come after it.
  void startHost(std::int64_t id) {
    solvane_ble_host_start(id, Bytes{1, 2, 3});
    ASSERT_TRUE(counter->waitFor([id](Counter& c) { return c.count(Kind::Advertising, id) == 1; }));
  }

  FakeBluez fake;
  Counter* counter = nullptr;
  const std::int64_t host = 1;
  const std::vector<std::string> clientAddresses{"40:00:00:00:00:01", "40:00:00:00:00:02", "40:00:00:00:00:03",
                                                 "40:00:00:00:00:04"};
  const std::vector<std::string> remoteAddresses{"50:00:00:00:00:01", "50:00:00:00:00:02", "50:00:00:00:00:03"};
  const std::vector<std::int64_t> links{11, 12, 13};
};

TEST_F(Burst, BothDirectionsWithPeersVanishingAndStopsUnderFire) {
  startHost(host);
  std::vector<std::string> clients;
  for (const auto& address : clientAddresses) {
    const std::string subscribed = fake.call("Subscribe", {address});  // "device-path mtu"
    clients.push_back(subscribed.substr(0, subscribed.find(' ')));
  }
  ASSERT_TRUE(counter->waitFor([&](Counter& c) { return c.count(Kind::Subscription, host) == 4; }));
  for (std::size_t i = 0; i < links.size(); ++i) {
    fake.call("Advertise", {remoteAddresses[i], "public", "uuid"});
    solvane_ble_connect(links[i], addressOf(remoteAddresses[i]));
  }
  ASSERT_TRUE(counter->waitFor([&](Counter& c) {
    return c.count(Kind::Connected, 11) + c.count(Kind::Connected, 12) + c.count(Kind::Connected, 13) == 3;
  }));

  // Phase one: traffic both ways; one client and one host vanish a quarter of the way through.
  auto bursts = [&](int seed) {
    for (std::size_t i = 0; i < clientAddresses.size(); ++i)
      fake.call("ClientBurst", {clientAddresses[i], std::to_string(kOperations / 4), std::to_string(seed + i),
                                std::to_string(kLongest)});
    for (std::size_t i = 0; i < remoteAddresses.size(); ++i)
      fake.call("HostBurst", {remoteAddresses[i], std::to_string(kOperations / 3 + 1), std::to_string(seed + 10 + i),
                              std::to_string(kLongest)});
  };
  std::atomic<int> progress{0};
  std::atomic<int> notified{0};
  std::map<std::int64_t, std::atomic<int>> written;
  for (auto id : links) written[id] = 0;
  auto notifier = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < kOperations; ++i, ++progress)
      if (solvane_ble_host_notify(host, clients[random() % clients.size()], randomBytes(random))) ++notified;
  };
  auto writer = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < kOperations; ++i, ++progress) {
      const auto id = links[random() % links.size()];
      if (solvane_ble_write(id, randomBytes(random))) ++written[id];
    }
  };

  bursts(100);
  {
    std::thread notifying(notifier, 1u), writing(writer, 2u);
    while (progress < kOperations / 2) std::this_thread::yield();
    fake.call("Vanish", {clientAddresses[0]});
    fake.call("Drop", {remoteAddresses[0]});
    notifying.join();
    writing.join();
  }
  awaitFakeIdle();

  // Every accepted notification is answered while its host runs, and every accepted write on a
  // link that stays open; the dropped link's writes end with it.
  EXPECT_TRUE(counter->waitFor([&](Counter& c) {
    return c.count(Kind::Notified, host) == notified && c.count(Kind::WriteDone, 12) == written[12] &&
           c.count(Kind::WriteDone, 13) == written[13];
  })) << "notified " << notified << " → " << counter->count(Kind::Notified, host) << ", link 12 wrote " << written[12]
      << " → " << counter->count(Kind::WriteDone, 12) << ", link 13 wrote " << written[13] << " → "
      << counter->count(Kind::WriteDone, 13);
  EXPECT_LE(counter->count(Kind::WriteDone, 11), written[11]);
  EXPECT_EQ(1, counter->count(Kind::Closed, 11));
  EXPECT_EQ(5, counter->count(Kind::Subscription, host)) << "four in, the vanished one out";
  EXPECT_GT(counter->count(Kind::Written, host), 0);
  EXPECT_GT(counter->count(Kind::Notification, 12) + counter->count(Kind::Notification, 13), 0);

  // Phase two: the host and the open links stop while traffic is still coming in and going out.
  progress = 0;
  bursts(200);
  {
    std::thread notifying(notifier, 3u), writing(writer, 4u);
    while (progress < kOperations / 2) std::this_thread::yield();
    solvane_ble_host_stop(host);
    counter->stopped(host);
    for (auto id : {links[1], links[2]}) {
      solvane_ble_disconnect(id);
      counter->stopped(id);
    }
    notifying.join();
    writing.join();
  }
  awaitFakeIdle();
  startHost(2);
  EXPECT_EQ(0, counter->late()) << "events after a stop";
  EXPECT_EQ(0, counter->oversized());
  EXPECT_EQ(1, counter->count(Kind::Closed, 12));
  EXPECT_EQ(1, counter->count(Kind::Closed, 13));
}

}  // namespace
