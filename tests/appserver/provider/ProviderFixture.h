// An operationLayer object over a fresh database, driven through IDispatch
// as the interpreter drives it, with verbs for the provider operations:
// fetch a page, fetch everything, send a delta, and read the packets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "appserver/db/fb/FbHandles.h"
#include "appserver/object/OperationLayerFixture.h"
#include "appserver/db/ParamStatement.h"

namespace ss::appserver::testing {

// One answer of AS_GetRecords, its packet read.
struct TPage {
  com::HRESULT Hr = com::S_OK;
  std::string Error;  // the exception's description when Hr failed
  std::int32_t RecsOut = -1;
  com::TVariant Packet;
  std::string Bytes;  // the packet's bytes (kept so that values may point into them)
  std::unique_ptr<packet::TDataPacketReader> Reader;
  std::vector<std::vector<packet::TPacketValue>> Rows;

  const std::vector<packet::TPacketField>& Fields() const { return Reader->Fields(); }
  bool EndOfData() const { return Reader->EndOfData(); }
};

// One answer of AS_ApplyUpdates.
struct TApplied {
  com::HRESULT Hr = com::S_OK;
  std::string Error;
  std::int32_t ErrorCount = -1;
  TPage Errors;  // the failed changes (a data packet)
};

class TProviderFixture : public TOperationLayerFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    Make();
  }

  static void ReadPacket(TPage& page) {
    const packet::TPacketBytes bytes(page.Packet, "test");
    page.Bytes = std::string(bytes.Bytes());
    page.Reader = std::make_unique<packet::TDataPacketReader>(page.Bytes);
    std::vector<packet::TPacketValue> row;
    while (page.Reader->NextRow(row)) page.Rows.push_back(row);
  }

  // AS_GetRecords through IDispatch, with its by-reference arguments.
  TPage GetRecords(const std::u16string& provider, std::int32_t count, std::int32_t options = 0,
                   const std::u16string& commandText = u"") {
    com::LONG recsOut = -1;
    com::TVariant params;
    com::TVariant owner(std::int32_t{42});
    std::vector<com::TVariant> args;
    args.emplace_back(std::u16string_view(provider));
    args.emplace_back(count);
    args.emplace_back();
    args.back().vt = com::VT_BYREF | com::VT_I4;
    args.back().plVal = &recsOut;
    args.emplace_back(options);
    args.emplace_back(std::u16string_view(commandText));
    args.emplace_back();
    args.back().vt = com::VT_BYREF | com::VT_VARIANT;
    args.back().pvarVal = &params;
    args.emplace_back();
    args.back().vt = com::VT_BYREF | com::VT_VARIANT;
    args.back().pvarVal = &owner;
    TCallResult call = Invoke(Dispatch(), u"AS_GetRecords", std::move(args));
    TPage page;
    page.Hr = call.Hr;
    page.Error = call.Description();
    page.RecsOut = recsOut;
    EXPECT_EQ(owner.vt, com::VT_I4) << "OwnerData comes back as it went";
    if (com::SUCCEEDED(call.Hr)) {
      page.Packet = std::move(call.Value);
      ReadPacket(page);
    }
    return page;
  }

  // Every remaining row, in pages of `pageSize`; the pages' row counts go to pageSizes.
  std::vector<std::vector<packet::TPacketValue>> FetchAll(const std::u16string& provider, std::int32_t pageSize,
                                                          std::vector<TPage>& pages) {
    std::vector<std::vector<packet::TPacketValue>> rows;
    for (int guard = 0; guard < 100000; ++guard) {
      pages.push_back(GetRecords(provider, pageSize));
      const TPage& page = pages.back();
      EXPECT_EQ(page.Hr, com::S_OK) << page.Error;
      if (com::FAILED(page.Hr)) break;
      rows.insert(rows.end(), page.Rows.begin(), page.Rows.end());
      if (page.EndOfData()) break;
    }
    return rows;
  }

  TApplied ApplyUpdates(const std::u16string& provider, const com::TVariant& delta, std::int32_t maxErrors) {
    com::LONG errorCount = -1;
    com::TVariant owner;
    std::vector<com::TVariant> args;
    args.emplace_back(std::u16string_view(provider));
    args.push_back(delta);
    args.emplace_back(maxErrors);
    args.emplace_back();
    args.back().vt = com::VT_BYREF | com::VT_I4;
    args.back().plVal = &errorCount;
    args.emplace_back();
    args.back().vt = com::VT_BYREF | com::VT_VARIANT;
    args.back().pvarVal = &owner;
    TCallResult call = Invoke(Dispatch(), u"AS_ApplyUpdates", std::move(args));
    TApplied applied;
    applied.Hr = call.Hr;
    applied.Error = call.Description();
    applied.ErrorCount = errorCount;
    if (com::SUCCEEDED(call.Hr)) {
      applied.Errors.Packet = std::move(call.Value);
      ReadPacket(applied.Errors);
    }
    return applied;
  }

  void Open(const std::u16string& sql, const std::u16string& slot = u"openqry") {
    ASSERT_EQ(Sql(slot, sql).AsBoolText(), "true") << text::Utf16ToUtf8(sql);
  }

  // Runs a statement with one bytes parameter (for values too long for SQL text).
  void ExecWithBytes(const std::string& sql, const std::string& bytes) {
    auto connection = MakeConnection();
    connection->Open();
    fb::TTransaction transaction;
    transaction.Start(connection->Attachment(), connection->ActiveSettings());
    TParamStatement statement;
    statement.Prepare(connection->Attachment(), transaction, sql, 3);
    statement.SetBytes(0, bytes, "the value");
    statement.Execute();
    transaction.Commit(false);
  }
};

}  // namespace ss::appserver::testing
