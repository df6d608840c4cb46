// The historian on a real PostgreSQL server the tests start (support/PgServer): the schema made by
// the owner and written by the lines' own roles; two lines in one database, each under its source;
// a month rolled up on the test clock and old months dropped; an outage with nothing lost and in
// order; and the URLs that are wrong or lead nowhere, told.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "historian/Historian.h"
#include "historian/HistorianWriter.h"
#include "historian/PgHistoryStore.h"
#include "support/Cli.h"
#include "support/MonthOfReads.h"
#include "support/PgServer.h"
#include "support/TestSupport.h"

namespace vexa::test {
namespace {

class PgHistoryTest : public TVexaTest {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<TPgServer>();
    if (!server_->Start(&failure_)) server_.reset();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no PostgreSQL server: " << failure_.toStdString();
    QString why;
    db_ = server_->NewPlant(&why);
    ASSERT_FALSE(db_.isEmpty()) << why.toStdString();
    // The owner makes the schema once; the lines write with their own roles after.
    TPgHistoryStore owner;
    ASSERT_TRUE(owner.Open(Url("vexa_owner"), QStringLiteral("owner"))) << owner.ErrorText().toStdString();
  }
  QString Url(const QString& role) const { return server_->Url(role, db_); }
  static TPgServer& Server() { return *server_; }
  // A line's raw reads of a register, as "time value ok" from kStart.
  QStringList Raw(const QString& role, const QString& source, const QString& name) const {
    TPgHistoryStore store;
    EXPECT_TRUE(store.Open(Url(role), source, true)) << store.ErrorText().toStdString();
    QStringList lines;
    for (const THistoryRow& r : store.Query({name, 0, INT64_MAX, THistoryStep::Raw}, {}, 0))
      lines << QStringLiteral("%1 %2 %3").arg(r.Time - kStart).arg(r.Mean).arg(r.Good);
    return lines;
  }

  QString db_;

 private:
  static inline std::unique_ptr<TPgServer> server_;
  static inline QString failure_;
};

TEST_F(PgHistoryTest, AMonthIsRolledUpOnTheTestClockAndOldMonthsAreDropped) {
  TPgHistoryStore store;
  ASSERT_TRUE(store.Open(Url("line_a"), QStringLiteral("line-a"))) << store.ErrorText().toStdString();
  const int64_t end = kStart + 31 * kDayMs;
  ASSERT_NO_FATAL_FAILURE(WriteTheMonth(store, end));
  // Every row is kept until its whole month is past the bound; the queries show the bound alone.
  EXPECT_EQ(store.Count(THistoryStep::Raw), 2 * 31 * 24 * 180);
  EXPECT_EQ(store.Count(THistoryStep::Hour), 2 * 31 * 24);
  ExpectTheMonthsBuckets(store, end);
  // The months ahead are made as time passes: at the month's end, January's and February's.
  EXPECT_EQ(store.Partitions(THistoryStep::Raw), (QStringList{"raw_202612", "raw_202701", "raw_202702"}));

  const int64_t jan8 = end + 7 * kDayMs;
  const struct {
    int64_t now;
    QStringList raw, m1, h1;
  } cases[] = {
      {jan8 - kHourMs,
       {"raw_202612", "raw_202701", "raw_202702"},
       {"m1_202612", "m1_202701", "m1_202702"},
       {"h1_202612", "h1_202701", "h1_202702"}},
      {jan8 + kMinuteMs,
       {"raw_202701", "raw_202702"},
       {"m1_202612", "m1_202701", "m1_202702"},
       {"h1_202612", "h1_202701", "h1_202702"}},
      {jan8 + 7 * kDayMs + kMinuteMs,
       {"raw_202701", "raw_202702"},
       {"m1_202701", "m1_202702"},
       {"h1_202612", "h1_202701", "h1_202702"}},
      {end + 31 * kDayMs + kMinuteMs,
       {"raw_202701", "raw_202702", "raw_202703"},
       {"m1_202701", "m1_202702", "m1_202703"},
       {"h1_202701", "h1_202702", "h1_202703"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - end);
    ASSERT_TRUE(store.RollUp(c.now, kTiers)) << store.ErrorText().toStdString();
    EXPECT_EQ(store.Partitions(THistoryStep::Raw), c.raw);
    EXPECT_EQ(store.Partitions(THistoryStep::Minute), c.m1);
    EXPECT_EQ(store.Partitions(THistoryStep::Hour), c.h1);
  }
  EXPECT_EQ(store.Count(THistoryStep::Raw), 0);
  EXPECT_EQ(store.Count(THistoryStep::Hour), 0);
}

TEST_F(PgHistoryTest, TwoLinesShareOneDatabaseEachUnderItsSourceAndBounds) {
  // The same register name on both lines: line A keeps raw reads a day, line B a month.
  const struct {
    const char* role;
    const char* source;
    double value;
    THistoryTiers tiers;
  } lines[] = {{"line_a", "line-a", 1, {1, 14, 31}}, {"line_b", "line-b", 2, {31, 62, 93}}};
  std::vector<std::unique_ptr<TPgHistoryStore>> stores;
  for (const auto& l : lines) {
    stores.push_back(std::make_unique<TPgHistoryStore>());
    ASSERT_TRUE(stores.back()->Open(Url(l.role), l.source)) << stores.back()->ErrorText().toStdString();
  }
  for (int64_t hour = kStart; hour < kStart + 3 * kDayMs; hour += kHourMs)
    for (size_t i = 0; i < stores.size(); ++i) {
      std::vector<THistorySample> samples;
      for (int64_t t = hour; t < hour + kHourMs; t += kMinuteMs)
        samples.push_back({"R", t, lines[i].value, true});
      ASSERT_TRUE(stores[i]->Write(samples)) << stores[i]->ErrorText().toStdString();
      ASSERT_TRUE(stores[i]->RollUp(hour + kHourMs + 10000, lines[i].tiers))
          << stores[i]->ErrorText().toStdString();
    }
  // Line A deleted its own reads past a day; line B's stay, and so does the month's partition.
  EXPECT_EQ(stores[0]->Count(THistoryStep::Raw), 24 * 60);
  EXPECT_EQ(stores[1]->Count(THistoryStep::Raw), 3 * 24 * 60);
  EXPECT_EQ(Raw("line_b", "line-b", "R").size(), size_t{3 * 24 * 60});
  EXPECT_EQ(Raw("line_b", "line-b", "R").front(), "0 2 1");
  EXPECT_EQ(Raw("line_a", "line-a", "R").front(), QStringLiteral("%1 1 1").arg(2 * kDayMs));
  for (size_t i = 0; i < stores.size(); ++i) {
    const auto hours = stores[i]->Query({"R", kStart, kStart + 3 * kDayMs, THistoryStep::Hour},
                                        lines[i].tiers, kStart + 3 * kDayMs);
    ASSERT_EQ(hours.size(), 72u);
    EXPECT_DOUBLE_EQ(hours.front().Mean, lines[i].value);
    EXPECT_EQ(hours.front().Good, 60);
  }
  // What a line's role may do, and what only the owner may.
  const struct {
    const char* sql;
    bool allowed;
  } rights[] = {
      {"SELECT count(*) FROM vexa_history.registers", true},
      {"DELETE FROM vexa_history.marks WHERE source = 'nobody'", true},
      {"DROP TABLE vexa_history.raw_202612", false},
      {"TRUNCATE vexa_history.raw", false},
      {"CREATE TABLE vexa_history.mine (x int)", false},
      {"ALTER TABLE vexa_history.raw ADD COLUMN x int", false},
  };
  for (const auto& r : rights) {
    QString why;
    EXPECT_EQ(Server().Sql(db_, {QString::fromLatin1(r.sql)}, &why, QStringLiteral("line_b")), r.allowed)
        << r.sql << ": " << why.toStdString();
  }
}

TEST_F(PgHistoryTest, ReadsWaitOutAnOutageAndArriveInOrder) {
  THistorianOptions o;
  o.Path = PgSpillBase(Dir->path());
  o.Url = Url("line_a");
  o.Source = QStringLiteral("line-a");
  o.RetryMs = 100;
  o.UtcNowMs = [] { return kStart + kHourMs; };
  THistorian historian(Current(), o);
  QStringList news;
  historian.News = [&news](const QString& text) { news << text; };
  const auto post = [&historian](int from, int to) {
    for (int i = from; i < to; ++i) historian.Writer().Post({"A", kStart + i * 1000, double(i), true});
  };
  post(0, 100);
  ASSERT_TRUE(historian.Writer().Flush(10000)) << historian.Writer().Status().Error.toStdString();
  Server().Stop();
  post(100, 200);
  EXPECT_FALSE(historian.Writer().Flush(2000));
  const QString spill = THistorianWriter::SpillPath(o.Path);
  EXPECT_EQ(THistorianWriter::ReadSpill(spill).size(), 100u);
  EXPECT_TRUE(historian.StatusText().contains(QStringLiteral("недоступен")))
      << historian.StatusText().toStdString();
  EXPECT_TRUE(historian.StatusText().contains(QStringLiteral("100 чтений")))
      << historian.StatusText().toStdString();
  historian.Finish(0);  // the News, as its one-second timer tells them
  post(200, 250);
  QString why;
  ASSERT_TRUE(Server().Resume(&why)) << why.toStdString();
  ASSERT_TRUE(historian.Writer().Flush(20000)) << historian.Writer().Status().Error.toStdString();
  EXPECT_EQ(historian.StatusText(), QString());
  historian.Finish(0);
  EXPECT_FALSE(QFileInfo::exists(spill));
  ASSERT_EQ(news.size(), 2) << news.join('\n').toStdString();
  EXPECT_TRUE(news[0].contains(QStringLiteral("недоступен")));
  EXPECT_EQ(news[1], QStringLiteral("Архив значений записывается снова"));
  QStringList expected;
  for (int i = 0; i < 250; ++i) expected << QStringLiteral("%1 %2 1").arg(i * 1000).arg(i);
  EXPECT_EQ(Raw("line_a", "line-a", "A"), expected);
}

TEST_F(PgHistoryTest, AWrongOrUnreachableUrlIsTold) {
  const struct {
    QString url;
    const char* told;  // in HISTORY.ini's problems; empty: taken, and the writer tells
  } cases[] = {
      {"postgresql://127.0.0.1/plant", "postgresql://"},
      {"postgresql://line_a:secret@127.0.0.1/plant", "PGPASSWORD"},
      {"mysql://line_a@127.0.0.1/plant", "postgresql://"},
      {"postgresql://line_a@127.0.0.1/", "postgresql://"},
      {"postgresql://line_a@127.0.0.1/plant?sslmode=disable", "параметры"},
      {QStringLiteral("postgresql://line_a@127.0.0.1:%1/%2").arg(Server().Port() + 1).arg(db_), ""},
      {QStringLiteral("postgresql://nobody@127.0.0.1:%1/%2").arg(Server().Port()).arg(db_), ""},
      {Url("line_a") + QStringLiteral("_none"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    THistorySettings s;
    s.Backend = THistoryBackend::Postgresql;
    s.Url = c.url;
    const QString problems = s.Problems().join('\n');
    if (*c.told != 0) {
      EXPECT_TRUE(problems.contains(QString::fromUtf8(c.told))) << problems.toStdString();
      continue;
    }
    EXPECT_EQ(problems, QString());
    THistorianOptions o = HistorianOptionsFor(s, Dir->path());
    o.RetryMs = 100;
    THistorianWriter writer(o);
    writer.Post({"A", kStart, 1, true});
    EXPECT_FALSE(writer.Flush(3000));
    const THistorianStatus st = writer.Status();
    EXPECT_NE(st.Trouble, TJournalTrouble::None);
    EXPECT_TRUE(st.Error.contains(QStringLiteral("нет соединения"))) << st.Error.toStdString();
    EXPECT_EQ(st.Waiting, 1);
    QFile::remove(THistorianWriter::SpillPath(o.Path));
  }
  // A line role finds no schema to write into in a database the owner has not prepared.
  QString why;
  const QString bare = Server().NewPlant(&why);
  TPgHistoryStore line;
  EXPECT_FALSE(line.Open(Server().Url("line_a", bare), QStringLiteral("line-a")));
  EXPECT_TRUE(line.ErrorText().contains(QStringLiteral("владелец"))) << line.ErrorText().toStdString();
}

TEST_F(PgHistoryTest, CliRunAndHistoryUseTheServer) {
  const QString folder = QFileInfo(Dir->path()).fileName();
  {
    TPgHistoryStore store;
    ASSERT_TRUE(store.Open(Url("line_a"), folder)) << store.ErrorText().toStdString();
    ASSERT_TRUE(
        store.Write({{"D000C000R001", kStart, 1.5, true}, {"D000C000R001", kStart + 1000, 2.5, true}}));
  }
  const QString since = QString::number(kStart);
  const QString until = QString::number(kStart + kMinuteMs);
  const TRun fromUrl = Cli({"--dir", Dir->path(), "history", "D000C000R001", "--since", since, "--until",
                            until, "--step", "raw", "--historian", Url("line_a")});
  EXPECT_EQ(fromUrl.Code, 0) << fromUrl.Err.toStdString();
  EXPECT_EQ(fromUrl.Out.split('\n', Qt::SkipEmptyParts),
            (QStringList{"time,register,value,ok", since + ",D000C000R001,1.5,1",
                         QString::number(kStart + 1000) + ",D000C000R001,2.5,1"}));
  // The same from HISTORY.ini, under another source name: nothing of this folder's.
  ASSERT_TRUE(QDir(Dir->path()).mkpath("Config"));
  QFile ini(HistorySettingsPath(Dir->path()));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[History]\nBackend=postgresql\nUrl=" + Url("line_a") + "\nSource=elsewhere\n").toUtf8());
  ini.close();
  const TRun fromIni = Cli(
      {"--dir", Dir->path(), "history", "D000C000R001", "--since", since, "--until", until, "--step", "raw"});
  EXPECT_EQ(fromIni.Code, 0) << fromIni.Err.toStdString();
  EXPECT_EQ(fromIni.Out.split('\n', Qt::SkipEmptyParts), QStringList{"time,register,value,ok"});
  const TRun bad =
      Cli({"--dir", Dir->path(), "--demo", "run", "--seconds", "1", "--historian", "postgresql://x:y@h/db"});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_TRUE(bad.Err.contains("PGPASSWORD")) << bad.Err.toStdString();
  // README's first start: the owner's run from an empty folder makes the schema for the lines.
  QString why;
  const QString bare = Server().NewPlant(&why);
  ASSERT_FALSE(bare.isEmpty()) << why.toStdString();
  const QTemporaryDir empty;
  ASSERT_TRUE(QDir(empty.path()).mkpath("Config"));
  const TRun first = Cli({"--dir", empty.path(), "--demo", "run", "--seconds", "1", "--historian",
                          Server().Url("vexa_owner", bare)});
  EXPECT_EQ(first.Code, 0) << first.Err.toStdString();
  TPgHistoryStore line;
  EXPECT_TRUE(line.Open(Server().Url("line_b", bare), "line-b")) << line.ErrorText().toStdString();
  EXPECT_TRUE(line.Write({{"R", kStart, 1, true}})) << line.ErrorText().toStdString();
}

class HistorySettingsTest : public TVexaTest {};

TEST_F(HistorySettingsTest, ThePostgresqlKeysAreCheckedOnLoad) {
  const QString folder = QFileInfo(Dir->path()).fileName();
  const struct {
    const char* ini;
    const char* problem;  // empty: none
    QString source;
  } cases[] = {
      {"Backend=postgresql\nUrl=postgresql://line_a@db:5433/plant\n", "", folder},
      {"Backend=postgresql\nUrl=postgresql://line_a@db/plant\nSource=line-a\n", "", "line-a"},
      {"Backend=postgresql\n", "postgresql://", folder},
      {"Backend=postgresql\nUrl=postgresql://line_a:pw@db/plant\n", "PGPASSWORD", folder},
      {"Backend=sqlite\nUrl=anything\n", "", folder},
      {"Source=a\tb\n", "Source", folder},
      {"Backend=oracle\n", "Backend", folder},
  };
  ASSERT_TRUE(QDir(Dir->path()).mkpath("Config"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    QFile ini(HistorySettingsPath(Dir->path()));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QByteArray("[History]\n") + c.ini);
    ini.close();
    const THistorySettings s = LoadHistorySettings(Dir->path());
    const QString problems = s.Problems().join('\n');
    if (*c.problem == 0)
      EXPECT_EQ(problems, QString());
    else
      EXPECT_TRUE(problems.contains(QLatin1String(c.problem))) << problems.toStdString();
    EXPECT_EQ(HistorySourceOf(s, Dir->path()), c.source);
  }
}

}  // namespace
}  // namespace vexa::test
