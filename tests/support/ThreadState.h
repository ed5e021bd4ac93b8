// What a thread of the test process is doing, as the kernel sees it: lets a
// test wait until another thread is really blocked (in recv, accept, poll)
// before acting, instead of sleeping and hoping. Header only; any thread.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace ss::testing {

// The calling thread's kernel id (what ThreadIsAsleep takes).
inline pid_t KernelThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread tid of this process is asleep in the kernel (state S), as a
// thread blocked in a socket call or a wait is. False once it has ended.
inline bool ThreadIsAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');  // the thread's name may hold spaces and parentheses
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

}  // namespace ss::testing
