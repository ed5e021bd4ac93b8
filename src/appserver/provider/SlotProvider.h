// TSlotProvider: the provider of one query slot. It serves the rows of
// the statement its slot last opened as data packets (GetRecords), applies
// delta packets to that statement's origin table (ApplyUpdates) and answers
// the other IAppServer operations; docs/datapacket.md says what each does.
//
// Paging: GetRecords hands out the next rows after those already sent;
// rows stay in the slot's open cursor until asked for. After an answer that
// left rows behind, the provider posts a task to its thread's queue that
// reads the next page in advance while the answer travels to the client;
// the next GetRecords hands those rows out first. The read-ahead holds at
// most one page, is dropped when the slot is opened again or closed, and is
// withdrawn when the provider goes. A failure while reading ahead is raised
// by the next GetRecords. After reading ahead the provider lets the
// connection end a transaction the end of the rows left to it
// (TSQLConnection::WarmUp).
//
// Ownership: it borrows its data set (a query of the same object). Threads:
// the object's own thread, the thread of the query's connection. Every
// operation holds the provider's lock; the read-ahead runs only when the
// lock is free.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "appserver/packet/DataPacket.h"
#include "appserver/provider/ProviderSchema.h"
#include "appserver/db/SQLQuery.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/com/Variant.h"

namespace ss::appserver {

class TSlotProvider {
 public:
  TSlotProvider(std::string name, TSQLQuery* dataSet);
  ~TSlotProvider();
  TSlotProvider(const TSlotProvider&) = delete;
  TSlotProvider& operator=(const TSlotProvider&) = delete;

  // The provider's name and data set, as the data module lists them.
  std::string Name;
  TSQLQuery* DataSet;
  bool Exported = true;

  // The next `count` rows (-1 or any negative: all that remain, up to the
  // packet's byte target; 0: descriptors only) as a data packet. Raises
  // "CommandText changes are not allowed" for any command text, and for a
  // closed slot "<query>: Cannot perform this operation on a closed dataset".
  com::TVariant GetRecords(std::int32_t count, std::int32_t& recsOut, std::int32_t options,
                           std::u16string_view commandText);
  // Applies a delta packet; answers the failed changes as a data packet.
  com::TVariant ApplyUpdates(const com::VARIANT& delta, std::int32_t maxErrors, std::int32_t& errorCount);
  // The slot has no parameters: an empty data packet.
  com::TVariant GetParams();
  // Nothing is served on request: Empty.
  com::TVariant DataRequest(const com::VARIANT& data);
  // Rows travel whole (blobs included): nothing to fetch later, Empty.
  com::TVariant RowRequest(const com::VARIANT& row, std::int32_t requestType);
  // Executes the slot's own statement (no result kept); command text refused.
  void Execute(std::u16string_view commandText);

 private:
  class TReadAheadTask;

  // Drops what belongs to an earlier result set; raises a pending read-ahead failure.
  void Synchronize();
  void Forget() noexcept;
  // Reads from the cursor until `rows` rows are held or the byte target is reached.
  void Fill(std::size_t rows);
  void ScheduleReadAhead();
  void ReadAhead() noexcept;

  std::mutex FLock;
  std::uint64_t FGeneration = 0;  // the data set's OpenCount the state below belongs to
  std::unique_ptr<TProviderSchema> FSchema;
  std::unique_ptr<packet::TRowEncoder> FRows;  // rows read from the cursor, not yet sent
  std::exception_ptr FReadAheadError;
  std::int32_t FLastCount = 0;  // the size of the last page asked for
  std::atomic<bool> FTaskPending{false};
  std::weak_ptr<com::TMessageQueue> FQueue;  // where the read-ahead was posted
};

}  // namespace ss::appserver
