/*
 * Hands out message numbers by name from one process-wide table kept under a mutex. Names are
 * folded to upper case first, so "Close" and "CLOSE" share a number. Each new name takes the next
 * number up from 0xC100.
 */
#include "platform/sys/WindowMessages.h"

#include <map>
#include <mutex>
#include <string>

namespace ss::sys {
namespace {

constexpr std::uint32_t kFirstMessage = 0xC100;
constexpr std::uint32_t kLastMessage = 0xFFFF;

std::string Folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  static std::mutex lock;
  static std::map<std::string, std::uint32_t> numbers;  // guarded by lock
  std::lock_guard guard(lock);
  const std::string key = Folded(name);
  if (const auto found = numbers.find(key); found != numbers.end()) return found->second;
  // Numbers are given in order and never freed, so the table's size is the count already used: the
  // third new name gets 0xC102.
  const std::uint32_t next = kFirstMessage + static_cast<std::uint32_t>(numbers.size());
  // Nothing is stored past 0xFFFF, so the size stops growing and every later new name also gets 0.
  if (next > kLastMessage) return 0;
  numbers.emplace(key, next);
  return next;
}

}  // namespace ss::sys
