#include "shell/sqlite/sqlite.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tesmar::shell::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  std::string db() const { return (dir_ / "t.sqlite3").string(); }
  test_support::TempDir tmp_{"tesmar-sqlite"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  auto c = Connection::open(db());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(x INTEGER)"));
  {
    auto tx = Transaction::begin(*c, Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(c->in_transaction());
  }
  EXPECT_FALSE(c->in_transaction());
  {
    auto tx = Transaction::begin(*c, Transaction::Kind::Deferred);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto st = c->prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "2");
}

TEST_F(SqliteTest, CachedStatementsAreResetAndBounded) {
  auto c = Connection::open(db());
  ASSERT_TRUE(c);
  for (int i = 0; i < 40; ++i) {
    auto st = c->cached("SELECT " + std::to_string(i % 20) + " + ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->bind_int64(1, 1));
    ASSERT_TRUE(*(*st)->step());
    EXPECT_EQ((*st)->column_int64(0), i % 20 + 1);
  }
}

TEST_F(SqliteTest, TypedReadsRefuseOtherStorageTypes) {
  auto c = Connection::open(db());
  auto st = c->prepare("SELECT 'x', 5, NULL");
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->get_int64(0));
  EXPECT_EQ(message(st->get_int64(0).error()), "conversion failure of column 0 (type text): expected an integer value");
  EXPECT_EQ(*st->get_int64(1), 5);
  EXPECT_FALSE(st->get_optional_text(2)->has_value());
}

TEST_F(SqliteTest, ErrorsCarryTheLibraryMessage) {
  auto c = Connection::open(db());
  auto bad = c->prepare("SELECT * FROM missing_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()), "no such table: missing_table");
  EXPECT_FALSE(Connection::open(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tesmar::shell::sqlite
