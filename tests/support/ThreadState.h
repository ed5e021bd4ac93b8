// What a thread of the test process is doing, as the kernel sees it: lets a
// test wait until another thread is really blocked (in recv, accept, poll)
// before acting, instead of sleeping and hoping. Header only; any thread.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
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

// How many threads of this process, counting those on their way out, carry
// the process's own name: the threads a library starts without naming them
// (the test program's own and the database engine's), not the named ones a
// framework keeps in its pools.
inline int UnnamedThreadCount() {
  const auto nameOf = [](const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
  };
  const std::string own = nameOf("/proc/self");
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error))
    count += nameOf(task->path()) == own ? 1 : 0;
  return count;
}

}  // namespace ss::testing
