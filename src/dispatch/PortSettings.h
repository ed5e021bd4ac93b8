// Loading and saving the whole port configuration: one dispatcher per port
// stored in the settings store, and the console's two global switches.
//
// The functions work against IPortList, the console's port list with its
// switches; TPortList implements it (for the console window, sockhost and
// the tests).
// Everything here runs on the main thread; each function opens its own
// settings store and closes it at its end, also when an error ends it.
#pragma once

#include <memory>
#include <string>

#include "dispatch/ServingContext.h"
#include "dispatch/SocketDispatcher.h"

namespace ss::dispatch {

class TSettingsStore;

class IPortList {
 public:
  // Appends an entry showing text with dispatcher attached; the list owns
  // the dispatcher from now on. Returns it.
  virtual TSocketDispatcher& AddPort(const std::string& text, std::unique_ptr<TSocketDispatcher> dispatcher) = 0;
  virtual int PortCount() const = 0;
  virtual TSocketDispatcher& PortAt(int index) const = 0;
  // Makes entry index the current port of the property page.
  virtual void SelectPort(int index) = 0;
  // Show client host names in the connection list.
  virtual bool ShowHost() const = 0;
  virtual void SetShowHost(bool show) = 0;
  // Clients may create only classes registered for socket access.
  virtual bool RegisteredOnly() const = 0;
  virtual void SetRegisteredOnly(bool registeredOnly) = 0;

 protected:
  ~IPortList() = default;
};

// The process-wide limits on replies, in "Settings": the seconds a client
// may take no byte of a pending reply, 0 for no limit (default 60), and the
// MiB of replies built and not yet sent, 0 for no limit (default 1024).
inline constexpr const char* kReplyStallSeconds = "ReplyStallSeconds";
inline constexpr const char* kReplyBudgetMiB = "ReplyBudgetMiB";
inline constexpr int kDefaultReplyStallSeconds = 60;
inline constexpr int kDefaultReplyBudgetMiB = 1024;

// The process-wide limits on what a client may cost before it is trusted, in
// "Settings", each 0 for none: the seconds a client may send no byte of a
// frame it has begun (default 60); on a port with an interceptor, the payload
// bytes a connection's first frame may declare (default 65536) and the
// seconds it may take to arrive (default 30); the connections each port
// serves at once (default 10000) and all ports together (default 20000).
inline constexpr const char* kFrameStallSeconds = "FrameStallSeconds";
inline constexpr const char* kFirstFrameBytes = "FirstFrameBytes";
inline constexpr const char* kFirstFrameSeconds = "FirstFrameSeconds";
inline constexpr const char* kMaxConnectionsPerPort = "MaxConnectionsPerPort";
inline constexpr const char* kMaxConnections = "MaxConnections";

// Reads the limits above into context: the frame and first-frame limits
// into its fields, the per-port cap into MaxConnectionsPerPort, the
// process's cap into its quota (the process's when it has none). A
// negative or non-numeric value reads as the default.
void LoadClientLimits(TSettingsStore& store, TServingContext& context);

// Reads the two reply limits into context: the stall limit into its
// ReplyStallLimit, the budget into its budget (the process's when it has
// none). A negative or non-numeric value reads as the default.
void LoadReplyLimits(TSettingsStore& store, TServingContext& context);

// Creates, lists and opens one dispatcher per stored port (the single port
// of "Settings" when the settings key has fewer than two subkeys), selects
// the first entry, then sets the two switches. The reply and client limits
// are read into context first (LoadReplyLimits, LoadClientLimits), so every port made with it, now or
// later, has them. Raises "'%s' is not a valid
// integer value" for a subkey name that is no number, "Invalid data type for
// '%s'" for a value that is no string, and "打开 %d 端口  发生: %s 错误" for
// a port that cannot be opened; the entries made before stay listed.
void LoadPortSettings(IPortList& ports, TServingContext& context);

// Makes a dispatcher, reads its settings (port -1: the "Settings" section),
// appends it to the list and opens it. An open failure raises
// "打开 %d 端口  发生: %s 错误"; the entry stays listed, not listening.
TSocketDispatcher& CreatePortEntry(IPortList& ports, int port, TSettingsStore& store,
                                   const TServingContext& context);

// Replaces the stored content by the port list and the two switches: every
// subkey of the settings key is deleted, each port writes its section in list
// order, then "Settings" gets "ShowHost" and "RegisteredOnly", and the reply
// limits as they were stored (the console does not edit them). Raises "Failed
// to create key %s", "Failed to set data for '%s'" or "Failed to delete key
// %s". The client limits are kept as they were stored, like the reply limits.
void SavePortSettings(const IPortList& ports);

}  // namespace ss::dispatch
