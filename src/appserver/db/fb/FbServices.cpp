#include "appserver/db/fb/FbServices.h"

#include <ibase.h>
#include <string.h>  // explicit_bzero

#include <vector>

#include "appserver/db/values/DatabaseError.h"
#include "appserver/db/fb/FbStatus.h"
#include "appserver/db/fb/WipedBytes.h"
#include "platform/text/Text.h"

namespace ss::appserver::fb {
namespace {

// The services manager of the engine in this process: no host name.
constexpr const char* kServiceManager = "service_mgr";
// Longest value of an attach item (one length byte) and of a start item
// (two length bytes).
constexpr std::size_t kMaxAttachItem = 255;
constexpr std::size_t kMaxStartItem = 65535;
// Page size of a restored database, in bytes.
constexpr std::uint32_t kRestorePageSize = 4096;
// The last step a restore reports when it has read the whole backup. A
// backup file that ends early (cut short in copying) makes the engine stop
// reading and finish as if it had succeeded, with part of the data; only
// this line's absence tells.
constexpr std::string_view kRestoreCompleteLine = "finishing, closing, and going home";
// Room for one line of the engine's report per query (a longer line comes
// cut, marked as truncated).
constexpr std::size_t kQueryBuffer = 16 * 1024;

// A services parameter block; wipes itself since it may hold the password.
class TServiceBlock {
 public:
  void Tag(char tag) { FBytes.Push(tag); }
  // An attach item: one length byte.
  void ShortText(char tag, std::string_view value, const char* what) {
    if (value.size() > kMaxAttachItem)
      throw EDatabaseError(text::Format("The %s for the services manager is longer than %zu bytes", what, kMaxAttachItem));
    FBytes.Push(tag);
    FBytes.Push(static_cast<char>(value.size()));
    FBytes.Append(value);
  }
  // A start item: two length bytes, low byte first.
  void Text(char tag, std::string_view value, const char* what) {
    if (value.size() > kMaxStartItem)
      throw EDatabaseError(text::Format("The %s is longer than %zu bytes", what, kMaxStartItem));
    FBytes.Push(tag);
    FBytes.Push(static_cast<char>(value.size() & 0xFF));
    FBytes.Push(static_cast<char>(value.size() >> 8));
    FBytes.Append(value);
  }
  // A start item of four bytes, low byte first.
  void Integer(char tag, std::uint32_t value) {
    FBytes.Push(tag);
    for (int shift = 0; shift < 32; shift += 8) FBytes.Push(static_cast<char>((value >> shift) & 0xFF));
  }
  void Byte(char tag, char value) {
    FBytes.Push(tag);
    FBytes.Push(value);
  }
  const char* Data() const { return FBytes.Data(); }
  unsigned short Size() const { return static_cast<unsigned short>(FBytes.Size()); }

 private:
  TWipedBytes FBytes;
};

// One attachment to the services manager; detached when it goes.
class TServiceSession {
 public:
  TServiceSession(const std::string& userName, const std::string& password) {
    TServiceBlock spb;
    spb.Tag(isc_spb_version);
    spb.Tag(isc_spb_current_version);
    spb.ShortText(isc_spb_user_name, userName, "user name");
    spb.ShortText(isc_spb_password, password, "password");
    // This process's engine, never a database server that runs beside it.
    spb.ShortText(isc_spb_config, "Providers=Engine12", "configuration");
    spb.ShortText(isc_spb_utf8_filename, "", "file name encoding");  // paths in requests are UTF-8, as the file system's are
    fb::TFbStatus status;
    isc_service_attach(status.Vector(), 0, kServiceManager, &FHandle, spb.Size(), spb.Data());
    status.Check("Cannot attach to the database services manager");
  }
  ~TServiceSession() {
    fb::TFbStatus status;
    if (FHandle != 0) isc_service_detach(status.Vector(), &FHandle);
  }
  TServiceSession(const TServiceSession&) = delete;
  TServiceSession& operator=(const TServiceSession&) = delete;

  // Starts the work and follows the engine's report on it until its end.
  // The engine's failure, at the start or on the way, raises with context.
  void Run(const TServiceBlock& request, const TServiceOutput& output, const std::string& context) {
    fb::TFbStatus status;
    isc_service_start(status.Vector(), &FHandle, nullptr, request.Size(), request.Data());
    status.Check(context);
    std::vector<char> buffer(kQueryBuffer);
    std::string pending;  // a line that came in parts
    for (;;) {
      const char items[] = {isc_info_svc_line};
      status.Clear();
      isc_service_query(status.Vector(), &FHandle, nullptr, 0, nullptr, sizeof items, items,
                        static_cast<unsigned short>(buffer.size()), buffer.data());
      status.Check(context);
      const char* cursor = buffer.data();
      if (*cursor != isc_info_svc_line) throw EDatabaseError(context + "\nThe services manager sent an unexpected answer");
      const std::size_t length = static_cast<std::uint16_t>(isc_vax_integer(cursor + 1, 2));
      if (length > buffer.size() - 4) throw EDatabaseError(context + "\nThe services manager sent an unexpected answer");
      pending.append(cursor + 3, length);
      const bool truncated = cursor[3 + length] == isc_info_truncated;
      if (truncated) continue;
      if (length == 0 && pending.empty()) return;  // the work has ended
      while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r' || pending.back() == ' '))
        pending.pop_back();
      if (output) output(pending);
      pending.clear();
    }
  }

 private:
  isc_svc_handle FHandle = 0;
};

}  // namespace

TFbServices::TFbServices(std::string userName, std::string password)
    : FUserName(std::move(userName)), FPassword(std::move(password)) {}

TFbServices::~TFbServices() { explicit_bzero(FPassword.data(), FPassword.size()); }

void TFbServices::Backup(const std::string& database, const std::string& backupFile, const TServiceOutput& output) {
  TServiceBlock request;
  request.Tag(isc_action_svc_backup);
  request.Text(isc_spb_dbname, database, "database path");
  request.Text(isc_spb_bkp_file, backupFile, "backup file path");
  request.Integer(isc_spb_options, isc_spb_bkp_no_garbage_collect);
  request.Tag(isc_spb_verbose);  // a report line per step, to follow the work
  TServiceSession session(FUserName, FPassword);
  session.Run(request, output, text::Format("The backup of %s into %s failed:", database.c_str(), backupFile.c_str()));
}

void TFbServices::Restore(const std::string& backupFile, const std::string& database, const TServiceOutput& output) {
  TServiceBlock request;
  request.Tag(isc_action_svc_restore);
  request.Integer(isc_spb_options, isc_spb_res_replace | isc_spb_res_create);
  request.Integer(isc_spb_res_page_size, kRestorePageSize);
  request.Text(isc_spb_bkp_file, backupFile, "backup file path");
  request.Text(isc_spb_dbname, database, "database path");
  request.Tag(isc_spb_verbose);
  const std::string context =
      text::Format("The restore of %s from %s failed:", database.c_str(), backupFile.c_str());
  bool complete = false;
  TServiceSession session(FUserName, FPassword);
  session.Run(
      request,
      [&](std::string_view line) {
        if (line.find(kRestoreCompleteLine) != std::string_view::npos) complete = true;
        if (output) output(line);
      },
      context);
  if (!complete) throw EDatabaseError(context + "\nThe backup file ended before the restore was complete");
}

void TFbServices::ShutDown(const std::string& database) {
  TServiceBlock request;
  request.Tag(isc_action_svc_properties);
  request.Text(isc_spb_dbname, database, "database path");
  request.Byte(isc_spb_prp_shutdown_mode, isc_spb_prp_sm_full);
  request.Integer(isc_spb_prp_attachments_shutdown, 0);  // fail at once while anyone is attached
  TServiceSession session(FUserName, FPassword);
  session.Run(request, nullptr,
              text::Format("The database %s is still in use and cannot be replaced:", database.c_str()));
}

void TFbServices::BringOnline(const std::string& database) {
  TServiceBlock request;
  request.Tag(isc_action_svc_properties);
  request.Text(isc_spb_dbname, database, "database path");
  request.Byte(isc_spb_prp_online_mode, isc_spb_prp_sm_normal);
  TServiceSession session(FUserName, FPassword);
  session.Run(request, nullptr, text::Format("The database %s cannot be brought back on line:", database.c_str()));
}

}  // namespace ss::appserver::fb
