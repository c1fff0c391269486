// keeper.cpp - the storage thread.
#include "server/keeper.h"

#include <algorithm>

namespace cylindrix::server {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};
}  // namespace

ScoreKeeper::ScoreKeeper(ScoreStore& store, std::chrono::milliseconds patience, LogLine log)
    : store_(store), patience_(patience), log_(std::move(log)) {}

ScoreKeeper::~ScoreKeeper() { Stop(); }

bool ScoreKeeper::Start(std::string* error) {
  std::vector<ScoreRow> rows;
  if (!store_.ReadTop(kListLength, &rows, error)) return false;
  Publish(std::move(rows));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ScoreKeeper::Commit(ScoreRow row, std::unique_ptr<Waiter> waiter) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(row), std::move(waiter), Clock::now()});
  }
  wake_.notify_one();
}

void ScoreKeeper::Refresh() {
  {
    std::lock_guard lock(mutex_);
    if (!refresh_wanted_) refresh_due_ = Clock::now();
    refresh_wanted_ = true;
  }
  wake_.notify_one();
}

std::shared_ptr<const TopList> ScoreKeeper::Top() const {
  std::lock_guard lock(top_mutex_);
  return top_;
}

void ScoreKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  queue_.clear();
}

void ScoreKeeper::Run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (!queue_.empty()) {
      std::vector<Item> group;
      while (!queue_.empty() && group.size() < kMostPerCommit) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      CommitGroup(group);
      lock.lock();
    } else if (refresh_wanted_ && Clock::now() >= refresh_due_) {
      refresh_wanted_ = false;
      lock.unlock();
      ReadBack(nullptr);
      lock.lock();
    } else if (refresh_wanted_) {
      wake_.wait_until(lock, refresh_due_);
    } else {
      wake_.wait(lock);
    }
  }
}

void ScoreKeeper::CommitGroup(std::vector<Item>& group) {
  // The group waits no longer than its longest-waiting post may.
  auto now = Clock::now();
  auto patience = patience_;
  std::vector<ScoreRow> rows;
  rows.reserve(group.size());
  for (const Item& item : group) {
    rows.push_back(item.row);
    patience = std::min(patience, std::chrono::duration_cast<std::chrono::milliseconds>(item.queued + patience_ - now));
  }
  std::string error;
  bool stored = store_.AddAll(rows, std::max(patience, std::chrono::milliseconds(0)), &error);
  if (stored) {
    ReadBack(&rows);
  } else {
    log_("cannot store " + std::to_string(rows.size()) + (rows.size() == 1 ? " score: " : " scores: ") + error);
  }
  for (Item& item : group) item.waiter->Done(stored);
}

void ScoreKeeper::ReadBack(const std::vector<ScoreRow>* fallback) {
  std::vector<ScoreRow> rows;
  std::string error;
  if (store_.ReadTop(kListLength, &rows, &error)) {
    retry_delay_ = std::chrono::milliseconds(0);
    Publish(std::move(rows));
    return;
  }
  log_("cannot read the scores: " + error);
  if (fallback) Publish(MergeTop(Top()->rows, *fallback));
  retry_delay_ = std::clamp(2 * retry_delay_, kFirstRetry, kLongestRetry);
  std::lock_guard lock(mutex_);
  refresh_wanted_ = true;
  refresh_due_ = Clock::now() + retry_delay_;
}

void ScoreKeeper::Publish(std::vector<ScoreRow> rows) {
  auto top = MakeTopList(std::move(rows));
  std::lock_guard lock(top_mutex_);
  top_ = std::move(top);
}

}  // namespace cylindrix::server
