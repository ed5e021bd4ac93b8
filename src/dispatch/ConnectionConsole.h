// IConnectionConsole: what the serving core needs of the operator console.
//
// TConnectionRows implements it: the rows the console window shows, and
// those of sockhost, the tests and the benchmarks.
//
// Threads: AddConnectionRow and RemoveConnectionRow run on the main thread
// only, as synchronised calls made by a connection thread that waits for them
// (the thread, its client socket and its fields may be read during the call).
// A console that keeps its rows under a lock of its own and shows nothing
// (RowsFromAnyThread true) is called on the connection thread itself instead:
// the same order and the same fields, without two hand-overs to the main
// thread per connection.
// RegisteredOnly is read by the accept threads without a lock while the main
// thread may flip the switch, so implementations keep it in an atomic.
#pragma once

namespace ss::dispatch {

class TSocketDispatcherThread;

class IConnectionConsole {
 public:
  // A connection starts being served by thread: add its row.
  virtual void AddConnectionRow(TSocketDispatcherThread& thread) = 0;
  // The connection served by thread ends: remove its row (nothing when it
  // has none).
  virtual void RemoveConnectionRow(TSocketDispatcherThread& thread) = 0;
  // The registered-objects-only switch: new connection threads take it over
  // at their creation and keep it.
  virtual bool RegisteredOnly() const = 0;
  // Whether the two row calls may run on the connection thread (see above);
  // a console that shows rows answers false.
  virtual bool RowsFromAnyThread() const { return false; }

 protected:
  ~IConnectionConsole() = default;
};

}  // namespace ss::dispatch
