// The delta packet a client hands AS_ApplyUpdates, as the provider reads it
// before any statement runs: the input is the byte array's contents. It is
// taken from a variant as the provider takes it and read change by change
// (as the resolver does twice: once to check it whole, once to apply it);
// a refusal must be an EError. A delta that reads whole is written again by
// the client's writer, and that form must read back and write again to the
// same bytes. Anything else, a sanitizer report or a leak ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "platform/base/Errors.h"

namespace {

using namespace ss::appserver::packet;

// The changes of a delta, or nothing when it is refused.
bool ReadChanges(std::string_view delta, std::vector<TPacketField>& fields, std::vector<TDeltaChange>& changes) {
  try {
    TDataPacketReader reader(delta, TPacketKind::Delta);
    fields = reader.Fields();
    TDeltaChange change;
    while (reader.NextChange(change)) changes.push_back(change);
    return true;
  } catch (const ss::EError&) {
    return false;
  }
}

std::string Written(const std::vector<TPacketField>& fields, const std::vector<TDeltaChange>& changes) {
  TDeltaPacketWriter writer(fields);
  for (const TDeltaChange& change : changes) {
    switch (change.Kind) {
      case TChangeKind::Insert:
        writer.AddInsert(change.Current);
        break;
      case TChangeKind::Delete:
        writer.AddDelete(change.Original);
        break;
      case TChangeKind::Modify:
        writer.AddModify(change.Original, change.Current);
        break;
    }
  }
  return writer.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;  // each change read is kept: a bound on what one input holds
  const ss::com::TVariant variant =
      PacketVariant(std::string_view(), std::string_view(reinterpret_cast<const char*>(data), size));
  const TPacketBytes bytes(variant, "Invalid delta packet");
  std::vector<TPacketField> fields;
  std::vector<TDeltaChange> changes;
  if (!ReadChanges(bytes.Bytes(), fields, changes)) return 0;

  std::string first;
  try {
    first = Written(fields, changes);
  } catch (const ss::EError&) {
    return 0;  // the client's writer is stricter than the reader: nothing sent
  }
  std::vector<TPacketField> againFields;
  std::vector<TDeltaChange> again;
  if (!ReadChanges(first, againFields, again)) std::abort();  // the writer's own form is refused
  if (again.size() != changes.size()) std::abort();
  if (Written(againFields, again) != first) std::abort();
  return 0;
}
