/*
 * Serves a query's result set to clients as data packets, page by page, and passes update and
 * execute calls to the connection. GetRecords encodes rows into the FRows buffer through a schema
 * made on first use, and rows left over stay buffered for the next call. After each call a task
 * posted to this thread's message queue reads ahead to fill the buffer up to the last page size;
 * an error from it is kept and raised at the next call. FGeneration ties the schema and buffer to
 * one opening of the data set, and Synchronize drops them when that changes. Every public
 * operation holds FLock.
 */
#include "appserver/provider/SlotProvider.h"

#include <limits>

#include "appserver/provider/ApplyUpdates.h"
#include "appserver/db/SQLConnection.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace packet;

namespace {

constexpr const char* kCommandTextRefused = "CommandText changes are not allowed";

// A negative count means no row limit: -1 becomes the largest size_t, so only the end of data or
// the byte target ends a page.
std::size_t PageRows(std::int32_t count) {
  return count < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count);
}

}  // namespace

class TSlotProvider::TReadAheadTask final : public com::TMessageTask {
 public:
  // The provider is the task's Tag, so AbandonTasks(this) in the destructor can find it.
  explicit TReadAheadTask(TSlotProvider* provider) : FProvider(provider) { Tag = provider; }
  // The provider withdraws its tasks before it goes, on this same thread.
  void Run() noexcept override { FProvider->ReadAhead(); }

 private:
  TSlotProvider* FProvider;
};

TSlotProvider::TSlotProvider(std::string name, TSQLQuery* dataSet) : Name(std::move(name)), DataSet(dataSet) {}

TSlotProvider::~TSlotProvider() {
  if (auto queue = FQueue.lock()) queue->AbandonTasks(this);
}

void TSlotProvider::Forget() noexcept {
  // Recording the current OpenCount keeps Synchronize from discarding the state again for the same
  // opening.
  FGeneration = DataSet->OpenCount();
  FSchema.reset();
  FRows.reset();
  FReadAheadError = nullptr;
}

void TSlotProvider::Synchronize() {
  // The stored read-ahead error is cleared before it is rethrown, so it is raised only once.
  if (DataSet->OpenCount() != FGeneration) Forget();
  if (FReadAheadError) {
    const std::exception_ptr error = FReadAheadError;
    Forget();
    std::rethrow_exception(error);
  }
  if (!DataSet->Active()) Forget();
}

void TSlotProvider::Fill(std::size_t rows) {
  // A page can end short of the rows asked for, at the end of data or once the buffer reaches
  // kPacketTargetBytes; the buffer can also already hold more rows than asked, from reading ahead.
  while (FRows->RowCount() < rows && !DataSet->Eof() && FRows->ByteSize() < kPacketTargetBytes) {
    FSchema->EncodeRow(DataSet->Row(), *FRows);
    DataSet->Next();
  }
}

com::TVariant TSlotProvider::GetRecords(std::int32_t count, std::int32_t& recsOut, std::int32_t options,
                                           std::u16string_view commandText) {
  std::lock_guard lock(FLock);
  recsOut = 0;
  if (!commandText.empty()) throw EError(kCommandTextRefused);
  Synchronize();
  if (!DataSet->Active()) throw EError(DataSet->Name() + ": Cannot perform this operation on a closed dataset");
  if ((options & kGetReset) != 0) {
    DataSet->Open();  // runs the statement again
    // If reopening changed OpenCount, this second Synchronize discards the schema and rows of the
    // earlier run.
    Synchronize();
  }
  if (!FSchema) {
    FSchema = std::make_unique<TProviderSchema>(DataSet->Fields());
    FRows = std::make_unique<TRowEncoder>(FSchema->Columns().size());
  }
  // A count of 0 asks for no rows and always gets descriptors with metadata.
  const bool metadata = (options & kGetMetadata) != 0 || count == 0;
  if (metadata) FSchema->LookUpOrigins(DataSet->Connection());

  const std::size_t wanted = PageRows(count);
  Fill(wanted);
  const std::size_t rows = std::min(wanted, FRows->RowCount());
  std::uint8_t flags = metadata ? kFlagMetadata : 0;
  // End of data is flagged only when the data set is at its end and this page empties the buffer.
  if (DataSet->Eof() && FRows->RowCount() == rows) flags |= kFlagEndOfData;
  const std::string prefix =
      PacketPrefix(TPacketKind::Data, flags, FSchema->PacketFields(metadata), static_cast<std::uint32_t>(rows));
  // Rows that all go out now give their memory back while they are copied.
  com::TVariant packet = rows == FRows->RowCount() ? PacketVariantReleasing(prefix, FRows->AllRowsToRelease())
                                                   : PacketVariant(prefix, FRows->Front(rows));
  FRows->DropFront(rows);
  recsOut = static_cast<std::int32_t>(rows);
  // The last nonzero count sets the page size that reading ahead fills toward.
  if (count != 0) FLastCount = count;
  ScheduleReadAhead();
  return packet;
}

void TSlotProvider::ScheduleReadAhead() {
  // Nothing is posted before a nonzero count has been seen, at the end of data, while a task is
  // pending, or when the buffer already holds a page.
  if (FLastCount == 0 || DataSet->Eof() || FTaskPending.load()) return;
  if (FRows->RowCount() >= PageRows(FLastCount)) return;
  std::shared_ptr<com::TMessageQueue> queue = com::TMessageQueue::Current();
  FQueue = queue;
  FTaskPending = true;
  // A failed post clears the pending flag, so a later call can try again.
  if (!queue->PostTask(std::make_shared<TReadAheadTask>(this))) FTaskPending = false;
}

void TSlotProvider::ReadAhead() noexcept {
  // Cleared first, so that later calls may post a new task even if this one returns early.
  FTaskPending = false;
  std::unique_lock lock(FLock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // an operation of this provider is running further up this thread
  // Returns early when the data set was reopened or closed, has no schema, or still holds an error
  // that has not been raised.
  if (DataSet->OpenCount() != FGeneration || !DataSet->Active() || !FSchema || FReadAheadError) return;
  try {
    Fill(PageRows(FLastCount));
  } catch (...) {
    FReadAheadError = std::current_exception();
  }
  // Reading ahead may have reached the end: the connection ends its
  // transaction now rather than at the next call.
  DataSet->Connection().WarmUp();
}

com::TVariant TSlotProvider::ApplyUpdates(const com::VARIANT& delta, std::int32_t maxErrors,
                                             std::int32_t& errorCount) {
  std::lock_guard lock(FLock);
  errorCount = 0;
  const TPacketBytes bytes(delta, "Invalid delta packet");
  TUpdateOutcome outcome = ApplyDelta(DataSet->Connection(), DataSet->SQL(), Name, bytes.Bytes(), maxErrors);
  errorCount = outcome.ErrorCount;
  return std::move(outcome.Errors);
}

com::TVariant TSlotProvider::GetParams() {
  std::lock_guard lock(FLock);
  // A data packet with no fields and no rows, marked end of data.
  return PacketVariant(PacketPrefix(TPacketKind::Data, kFlagEndOfData, {}, 0), {});
}

com::TVariant TSlotProvider::DataRequest(const com::VARIANT&) {
  std::lock_guard lock(FLock);
  return com::TVariant();
}

com::TVariant TSlotProvider::RowRequest(const com::VARIANT&, std::int32_t) {
  std::lock_guard lock(FLock);
  return com::TVariant();
}

void TSlotProvider::Execute(std::u16string_view commandText) {
  std::lock_guard lock(FLock);
  if (!commandText.empty()) throw EError(kCommandTextRefused);
  if (DataSet->SQL().empty()) throw EError(Name + " has no statement to execute");
  DataSet->ExecSQL();
  // Drops buffered rows and the schema, and records the current opening of the data set.
  Forget();
}

}  // namespace ss::appserver
