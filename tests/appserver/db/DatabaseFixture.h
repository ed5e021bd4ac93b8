// A fresh site database per test: a temporary program folder with
// data/rivoredaz.fdb created by the embedded engine, and verbs to make
// connections on it and run statements.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/TempFolder.h"

namespace ss::appserver::testing {

class TDatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(FFolder / "data");
    CreateDatabaseFile(DatabasePath());
  }

  const std::string& ProgramFolderPath() const { return FFolder.Path(); }
  std::string DatabasePath() const { return SiteDatabasePath(FFolder.Path()); }

  // A closed connection with the site parameters for this folder.
  std::unique_ptr<TSQLConnection> MakeConnection(const std::string& password = "masterkey") {
    auto connection = std::make_unique<TSQLConnection>();
    connection->Params() = TConnectionParams::Site(DatabasePath(), "sysdba", password);
    return connection;
  }

  // Runs a statement on a connection of its own.
  void Exec(const std::string& sql) {
    auto connection = MakeConnection();
    TSQLQuery query(*connection);
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The first column of every row of a SELECT, as raw bytes / integers.
  std::vector<std::string> TextColumn(const std::string& sql) {
    auto connection = MakeConnection();
    TSQLQuery query(*connection);
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> values;
    for (; !query.Eof(); query.Next()) values.push_back(query.Value(0).IsNull ? "<null>" : query.Value(0).Bytes);
    return values;
  }
  std::int64_t Scalar(const std::string& sql) {
    auto connection = MakeConnection();
    TSQLQuery query(*connection);
    query.SetSQL(sql);
    query.Open();
    EXPECT_FALSE(query.Eof()) << sql;
    return query.Eof() ? -1 : query.Value(0).Integer;
  }

  TTempFolder FFolder;
};

}  // namespace ss::appserver::testing
