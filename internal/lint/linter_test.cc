/*
 * Drives Linter::File end to end on hand-built input. A Fixture writes a small schema and the
 * source p.p into a temporary folder. It then fills an AnalyzedFile with the listing lines,
 * cross-reference entries made by Ref and TempRef, and listing blocks made by Block. Findings
 * flattens each finding's first place to "rule line:column message", so expectations compare as
 * plain strings. Most cases build a fresh Fixture, so the linter's per-run maps of tables, index
 * lists and source texts start empty for each source.
 */
#include "internal/lint/linter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "internal/lint/collector.h"
#include "internal/worker/testkit.h"

namespace vexo::lint {
namespace {

// The schema behind every test. Customer has a unique primary index CustNum and a non-unique index
// Name. Item has one field and no index. The index lists quoted in the find-ambiguous and
// whole-index messages come from here.
constexpr const char* kSchema =
    "ADD TABLE \"Customer\"\n\n"
    "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
    "ADD FIELD \"Country\" OF \"Customer\" AS character\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n"
    "ADD INDEX \"Name\" ON \"Customer\"\n  INDEX-FIELD \"Name\" ASCENDING\n\n"
    "ADD TABLE \"Item\"\n\n"
    "ADD FIELD \"ItemNum\" OF \"Item\" AS integer\n\n";

using worker::XrefReference;

// One cross-reference entry; `file` defaults to "p.p", the file Run writes, so the entry pairs
// with a phrase by file and line. In these tests a SEARCH entry carries the index in `context` and
// "WHOLE-INDEX" in `detail`. An UPDATE entry carries the field as `object` and the table as
// `context`.
XrefReference Ref(const std::string& type, int64_t line, const std::string& object,
                  const std::string& context = "", const std::string& detail = "",
                  const std::string& file = "p.p") {
  XrefReference r;
  r.Type = type;
  r.Line = line;
  r.Object = object;
  r.Context = context;
  r.Detail = detail;
  r.File = file;
  return r;
}

// A non-empty TempRef marks the entry as a temp-table read; SearchEntriesServeOnePhraseEach
// expects it counted as kTempTableRead, not as a database read.
XrefReference TempRef(XrefReference r) {
  r.TempRef = "T";
  return r;
}

worker::ListingBlock Block(int64_t line, const std::string& type, bool tran,
                           std::vector<std::string> buffers = {}, const std::string& label = "") {
  return {"p.p", line, type, tran, label, std::move(buffers), {}};
}

// A linter over a project folder holding the sources and a sports schema.
struct Fixture {
  // Declared before Linter so the folder exists when Linter's initializer calls Catalog() and
  // writes sports.df into it.
  worker::testkit::TempDir Dir;
  lint::Linter Linter;
  // The linter's root is the temp folder, so "p.p" resolves there. With no text roots given, the
  // root is also the only place source text is read from. "sports" matches the catalog's database
  // name, already lower-case.
  Fixture() : Linter(Dir.path(), Catalog(), {"sports"}) {}
  schema::Catalog Catalog() {
    // The temporary ofstream is closed at the end of the statement, so sports.df is complete
    // before the catalog is returned.
    std::ofstream(Dir / "sports.df") << kSchema;
    schema::Catalog c;
    c.Root = Dir.path();
    c.Env = "dev";
    // Names database sports with its schema file sports.df, which is resolved against Root.
    c.Databases = {config::Database{"sports", "", {}, "sports.df"}};
    return c;
  }
  // The facts of p.p holding `src` (also written to disk for the columns).
  FileFacts Run(const std::string& src, std::vector<XrefReference> refs,
                std::vector<worker::ListingBlock> blocks = {}) {
    // The source is also written to disk because column and source-line lookups read the real
    // file, not f.Lines.
    std::ofstream(Dir / "p.p") << src;
    worker::AnalyzedFile f;
    // Linter::File handles files that compiled, so the result is marked successful.
    f.Checked.Result.Success = true;
    f.Checked.Xref.Sources = {Dir / "p.p"};
    f.Checked.Xref.References = std::move(refs);
    f.Blocks = std::move(blocks);
    int64_t n = 0;
    size_t b = 0;
    while (b <= src.size()) {
      size_t e = src.find('\n', b);
      if (e == std::string::npos) e = src.size();
      f.Lines.push_back({"p.p", ++n, src.substr(b, e - b)});
      b = e + 1;
    }
    return Linter.File(f);
  }
};

// Every finding as "rule line:column message", with "(suppressed)" for a covered one.
std::vector<std::string> Findings(const FileFacts& f, const std::string& rule = "") {
  // Only Places[0] is shown; findings with several places, such as transaction-scope, are checked
  // for their extra places separately.
  std::vector<std::string> out;
  for (const auto& r : f.Findings) {
    if (!rule.empty() && r.Rule != rule) continue;
    const Placed& p = r.Places[0];
    out.push_back(r.Rule + " " + std::to_string(p.Line) + ":" + std::to_string(p.Column) + " " +
                  p.Message + (p.Sup >= 0 ? " (suppressed)" : ""));
  }
  return out;
}

using V = std::vector<std::string>;

// A FIND with no lock phrase, no FIRST or LAST, comparing only Name, with an entry flagged
// WHOLE-INDEX, yields three findings. All three sit at 1:6, the column of the buffer name after
// "FIND ".
TEST(LinterTest, MatchedDatabaseReadGetsLockIndexAndAmbiguityFindings) {
  Fixture f;
  FileFacts facts = f.Run("FIND customer WHERE customer.Name = cName.\n",
                          {Ref("SEARCH", 1, "sports.Customer", "Name", "WHOLE-INDEX")});
  EXPECT_EQ(
      Findings(facts),
      (V{"lock-missing 1:6 FIND customer reads sports.Customer with SHARE-LOCK, the default: it "
         "has no NO-LOCK or EXCLUSIVE-LOCK.",
         "find-ambiguous 1:6 FIND customer has no FIRST or LAST, so it's a unique find, but it "
         "compares with = only Name, which makes up no unique index of sports.Customer: as "
         "soon as two records match, it raises error 3166 (More than one Customer records "
         "found by a unique FIND). Its unique indexes: CustNum (CustNum).",
         "whole-index 1:6 FIND customer reads the whole Name index of sports.Customer: no index "
         "starts with the fields its WHERE compares, so every record is read. Its indexes: "
         "CustNum (CustNum); Name (Name)."}));
  // One database read is counted, keyed by file, line and column of the buffer name, like the
  // findings.
  ASSERT_EQ(facts.Counts.size(), 1u);
  EXPECT_EQ(facts.Counts[0].Kind, kDatabaseRead);
  EXPECT_EQ(facts.Counts[0].Key, "p.p:1:6");
  // The finding's source line is the disk line without its newline.
  EXPECT_EQ(facts.Findings[0].Places[0].Source, "FIND customer WHERE customer.Name = cName.");
}

TEST(LinterTest, NearMissesGiveNoReadFindings) {
  // Each case stays quiet for its own reason. These are NO-LOCK on a unique-index equality, an
  // explicit SHARE-LOCK with FIRST, a CAN-FIND, USING FRAME, and a WHERE with OR. The rest are an
  // AMBIGUOUS test after the FIND, TABLE-SCAN, and a FOR EACH with no WHERE, whose whole-index
  // read is expected.
  const std::pair<std::string, std::vector<XrefReference>> cases[] = {
      {"FIND customer WHERE customer.CustNum = 5 NO-LOCK NO-ERROR.\n",
       {Ref("SEARCH", 1, "sports.Customer", "CustNum")}},
      {"FIND FIRST customer WHERE customer.Name = 'x' SHARE-LOCK.\n",
       {Ref("SEARCH", 1, "sports.Customer", "Name")}},
      {"IF CAN-FIND(FIRST customer WHERE customer.Name = 'x') THEN RETURN.\n",
       {Ref("SEARCH", 1, "sports.Customer", "Name")}},
      {"FIND customer USING FRAME f1 CustNum NO-LOCK.\n",
       {Ref("SEARCH", 1, "sports.Customer", "CustNum")}},
      {"FIND customer WHERE (Name = 'a' OR Country = 'b') AND Cust = 5 NO-LOCK.\n",
       {Ref("SEARCH", 1, "sports.Customer", "CustNum")}},
      {"FIND customer WHERE customer.Name = 'a' NO-LOCK.\nIF AMBIGUOUS customer THEN RETURN.\n",
       {Ref("SEARCH", 1, "sports.Customer", "Name")}},
      {"FOR EACH customer WHERE customer.Country = 'x' NO-LOCK TABLE-SCAN:\nEND.\n",
       {Ref("SEARCH", 1, "sports.Customer", "CustNum", "WHOLE-INDEX")}},
      {"FOR EACH customer NO-LOCK:\nEND.\n",
       {Ref("SEARCH", 1, "sports.Customer", "CustNum", "WHOLE-INDEX")}},
  };
  for (const auto& [src, refs] : cases) {
    // A fresh fixture per case, so one case's p.p and linter state never reach the next.
    Fixture f;
    EXPECT_EQ(Findings(f.Run(src, refs)), V{}) << src;
  }
}

TEST(LinterTest, SearchEntriesServeOnePhraseEach) {
  Fixture f;
  FileFacts facts = f.Run(
      "DEFINE TEMP-TABLE tt NO-UNDO FIELD a AS INTEGER.\n"
      "FIND FIRST tt NO-ERROR. FIND FIRST customer NO-LOCK NO-ERROR. FIND FIRST customer NO-LOCK "
      "NO-ERROR. FIND FIRST customer NO-LOCK NO-ERROR.\n"
      "FOR EACH item NO-LOCK:\nEND.\n",
      {TempRef(Ref("SEARCH", 2, "tt", "", "WHOLE-INDEX")),
       Ref("SEARCH", 2, "sports.Customer", "CustNum"),
       Ref("SEARCH", 2, "sports.Customer", "CustNum")});
  facts.Sources.clear();
  std::vector<std::pair<int64_t, std::string>> kinds;
  for (const auto& c : facts.Counts) kinds.emplace_back(c.Kind, c.Key);
  EXPECT_EQ(kinds, (std::vector<std::pair<int64_t, std::string>>{{kTempTableRead, "p.p:2:12"},
                                                                 {kDatabaseRead, "p.p:2:36"},
                                                                 {kDatabaseRead, "p.p:2:74"},
                                                                 {kNotChecked, "p.p:2:112"},
                                                                 {kNotChecked, "p.p:3:10"}}));
  // A database read records its database, here the configured "sports".
  EXPECT_EQ(facts.Counts[1].Database, "sports");  // the database the note may name
  EXPECT_EQ(facts.Counts[4].What, "FOR EACH item");
  // Column 10 is where "item" starts after "FOR EACH ".
  EXPECT_EQ(facts.Counts[4].Column, 10);
}

TEST(LinterTest, SuppressionCommentsCoverTheirLinesOrTheirFile) {
  Fixture f;
  FileFacts facts = f.Run(
      "/* vexo-lint-ignore whole-index: small table */\n"
      "DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
      "/* vexo-lint-ignore lock-missing because it is fine */\n"
      "FOR EACH customer\n"
      "  WHERE customer.Country = 'x':\n"
      "END.\n"
      "FIND FIRST customer. /* VEXO-LINT-IGNORE Lock-Missing, find-ambiguous */\n"
      "FIND FIRST customer.\n"
      "FIND LAST customer.\n",
      {Ref("SEARCH", 4, "sports.Customer", "CustNum", "WHOLE-INDEX"),
       Ref("SEARCH", 7, "sports.Customer", "CustNum"),
       Ref("SEARCH", 8, "sports.Customer", "CustNum"),
       Ref("SEARCH", 9, "sports.Customer", "CustNum")});
  ASSERT_EQ(facts.Sups.size(), 3u);
  EXPECT_TRUE(facts.Sups[0].FileLevel);
  EXPECT_EQ(facts.Sups[1].Rules, (V{"lock-missing", "because", "it", "is", "fine"}));
  EXPECT_FALSE(facts.Sups[2].FileLevel);
  EXPECT_EQ(facts.Sups[2].Rules, (V{"lock-missing", "find-ambiguous"}));
  V got;
  for (const auto& r : facts.Findings) {
    got.push_back(r.Rule + " " + std::to_string(r.Places[0].Line) + " " +
                  std::to_string(r.Places[0].Sup));
  }
  // The FOR EACH's buffer is a line below the comment, but its start is right under it.
  EXPECT_EQ(got, (V{"lock-missing 4 1", "whole-index 4 0", "lock-missing 7 2", "lock-missing 8 2",
                    "lock-missing 9 -1"}));

  Collector c(*Severities({}, {}), {"p.p"});
  c.Apply(facts);
  c.Apply(facts);  // the same facts through a second program: counted once
  EXPECT_EQ(c.findings().size(), 1u);
  EXPECT_EQ(c.suppressed(), 4);
  EXPECT_EQ(c.checked().DatabaseReads, 4);
  V stale;
  for (const auto& s : c.Stale())
    stale.push_back(std::to_string(s.Line) + " " + s.Rule + ": " + s.Reason);
  const std::string none =
      "no such rule; the rules are lock-missing, whole-index, find-ambiguous, "
      "update-no-lock, transaction-scope, buffer-scope, find-unchecked, empty-catch";
  EXPECT_EQ(stale, (V{"3 because: " + none, "3 fine: " + none, "3 is: " + none, "3 it: " + none,
                      "7 find-ambiguous: no find-ambiguous finding here any more: remove it"}));
  // A collector over q.p ignores the facts of p.p entirely: no findings and no stale suppressions.
  Collector other(*Severities({}, {}), {"q.p"});
  other.Apply(facts);
  EXPECT_TRUE(other.findings().empty());
  EXPECT_TRUE(other.Stale().empty());
}

// Procedure save is itself a transaction block. The EXCLUSIVE-LOCK FIND and the ASSIGN lie outside
// the nested DO TRANSACTION, so they widen the transaction to the whole procedure. The CREATE
// inside the DO is left out of the message. Block(0, "Procedure", false) is the file's outer
// block.
TEST(LinterTest, TransactionScopeNamesTheRoutineAndItsStarters) {
  Fixture f;
  FileFacts facts = f.Run(
      "PROCEDURE save:\n"
      "  FIND FIRST customer EXCLUSIVE-LOCK.\n"
      "  ASSIGN customer.Name = 'x' customer.Country = 'y'.\n"
      "  DO TRANSACTION:\n"
      "    CREATE item.\n"
      "  END.\n"
      "END PROCEDURE.\n",
      {Ref("SEARCH", 2, "sports.Customer", "CustNum", "WHOLE-INDEX"),
       Ref("UPDATE", 3, "Name", "sports.Customer"), Ref("UPDATE", 3, "Country", "sports.Customer"),
       Ref("CREATE", 5, "sports.Item")},
      {Block(1, "Procedure", true, {}, "Procedure save"), Block(4, "Do", true),
       Block(0, "Procedure", false)});
  EXPECT_EQ(
      Findings(facts, "transaction-scope"),
      (V{"transaction-scope 2:3 Procedure save is one transaction from start to end: line 2 "
         "(FIND FIRST customer EXCLUSIVE-LOCK), line 3 (updates Customer.Name, Customer.Country) "
         "are outside a transaction block (DO TRANSACTION, DO ON ERROR, FOR EACH or REPEAT), so "
         "the transaction and its locks last until it ends, through everything else it does."}));
  // The finding carries two places: the first starter, then the procedure header.
  EXPECT_EQ(facts.Findings.back().Places.size(), 2u);  // the starter, then the header
}

// Customer is scoped by the listing to the whole procedure, wider than the DO TRANSACTION that
// creates the record.
TEST(LinterTest, BufferScopeReportsAWideBufferLockedInASmallTransaction) {
  const std::string wide = "sports.Customer";
  Fixture f;
  FileFacts facts = f.Run(
      "DO TRANSACTION:\n"
      "  CREATE customer.\n"
      "  customer.Name = 'x'.\n"
      "END.\n"
      "DO TRANSACTION:\n"
      "  CREATE customer.\n"
      "END.\n"
      "RELEASE customer.\n",
      {Ref("CREATE", 2, "sports.Customer"), Ref("UPDATE", 3, "Name", "sports.Customer"),
       Ref("CREATE", 6, "sports.Customer")},
      {Block(0, "Procedure", false, {wide}), Block(1, "Do", true), Block(5, "Do", true)});
  EXPECT_EQ(Findings(facts, "buffer-scope"), V{});  // the RELEASE at the end lets it go
  facts = f.Run(
      "DO TRANSACTION:\n"
      "  CREATE customer.\n"
      "  customer.Name = 'x'.\n"
      "END.\n",
      {Ref("CREATE", 2, "sports.Customer"), Ref("UPDATE", 3, "Name", "sports.Customer")},
      {Block(0, "Procedure", false, {wide}), Block(1, "Do", true)});
  EXPECT_EQ(
      Findings(facts, "buffer-scope"),
      (V{"buffer-scope 2:3 customer is scoped to the whole procedure p.p (the listing's buffer "
         "scope), wider than the transaction locking it here (CREATE customer): when the DO "
         "block at line 1 ends, the record stays in customer with a SHARE-LOCK until the "
         "procedure ends (a persistent one: until it's deleted) or customer reads another "
         "record, and other users can't update it meanwhile."}));
}

// Follows a NO-LOCK read to the first assignment of its buffer. The case with nothing between
// reports it. A FIND CURRENT EXCLUSIVE-LOCK or a RUN between the two ends the trace without a
// finding. A PROCEDURE defined in between does not end it.
TEST(LinterTest, UpdateNoLockFollowsTheReadToItsFirstWrite) {
  struct Case {
    std::string Between;
    bool Found;
  };
  const Case cases[] = {{"", true},
                        {"FIND CURRENT customer EXCLUSIVE-LOCK.\n", false},
                        {"RUN touch.\n", false},
                        {"PROCEDURE other:\n  customer.Name = 'z'.\nEND PROCEDURE.\n", true}};
  for (const Case& c : cases) {
    Fixture f;
    std::string src =
        "FIND FIRST customer NO-LOCK.\n" + c.Between +
        "customer.Name = 'y'.\nPROCEDURE touch:\n  DISPLAY customer.Name.\nEND PROCEDURE.\n";
    int64_t at = 2 + static_cast<int64_t>(std::count(c.Between.begin(), c.Between.end(), '\n'));
    std::vector<worker::ListingBlock> blocks = {
        Block(at + 1, "Procedure", false, {}, "Procedure touch")};
    if (c.Between.starts_with("PROCEDURE"))
      blocks.push_back(Block(2, "Procedure", false, {}, "Procedure other"));
    FileFacts facts = f.Run(src,
                            {Ref("SEARCH", 1, "sports.Customer", "CustNum"),
                             Ref("UPDATE", at, "Name", "sports.Customer")},
                            blocks);
    V want;
    if (c.Found) {
      want = {"update-no-lock " + std::to_string(at) +
              ":1 Updates Customer.Name here, but customer was "
              "read with NO-LOCK at line 1 (FIND FIRST customer \xE2\x80\xA6 NO-LOCK) and nothing "
              "rereads it with a lock before: this raises error 396 (customer record has NO-LOCK "
              "status, update to field not allowed)."};
    }
    EXPECT_EQ(Findings(facts, "update-no-lock"), want) << c.Between;
  }
}

// A NO-ERROR FIND followed by a use of its buffer is reported, unless a test comes first. Accepted
// tests are an AVAILABLE test, a NOT AVAIL inside an OR, or an ERROR-STATUS:ERROR test. An
// unqualified field use, DISPLAY Name, is not reported.
TEST(LinterTest, FindUncheckedStopsAtATest) {
  struct Case {
    std::string After;
    V Want;
  };
  const std::string msg =
      "find-unchecked 1:12 FIND FIRST customer \xE2\x80\xA6 NO-ERROR leaves customer empty when no "
      "record matches, and line 3 (DISPLAY customer.Name.) uses it (customer.Name) with no "
      "AVAILABLE "
      "test before: that raises error 91 (No customer record is available).";
  const Case cases[] = {
      {"DEFINE VARIABLE x AS INTEGER.\nDISPLAY customer.Name.\n", {msg}},
      {"IF AVAILABLE customer THEN DISPLAY customer.Name.\nDISPLAY customer.Name.\n", {}},
      {"IF customer.Name = 'x' OR NOT AVAIL customer THEN RETURN.\n", {}},
      {"IF ERROR-STATUS:ERROR THEN RETURN.\nDISPLAY customer.Name.\n", {}},
      {"DISPLAY Name.\n", {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    FileFacts facts =
        f.Run("FIND FIRST customer WHERE customer.Country = 'x' NO-LOCK NO-ERROR.\n" + c.After,
              {Ref("SEARCH", 1, "sports.Customer", "CustNum")});
    EXPECT_EQ(Findings(facts, "find-unchecked"), c.Want) << c.After;
  }
}

// A FIND in a block entered only when a CAN-FIND of the same record held is checked already.
TEST(LinterTest, FindUncheckedTakesAMatchingCanFindGuardAsATest) {
  const std::string can = "CAN-FIND(customer WHERE customer.Country = 'x')";
  const std::string find = "  FIND customer WHERE customer.Country = 'x' NO-LOCK NO-ERROR.\n";
  const std::string use = "  DISPLAY customer.Name.\nEND.\n";
  struct Case {
    std::string Src;
    int64_t FindLine;
    bool Fires;
  };
  const Case cases[] = {
      {"IF " + can + " THEN DO:\n" + find + use, 2, false},
      {"if can-find(Customer where customer.country = 'x') then do:\n" + find + use, 2, false},
      {"IF lOther AND " + can + " THEN DO:\n" + find + use, 2, false},
      {"IF " + can + " THEN DO:\n  MESSAGE 1.\n  DO:\n" + find + "  END.\n" + use, 4, false},
      {"IF NOT " + can + " THEN DO:\n" + find + use, 2, true},
      {"IF " + can + " OR lOther THEN DO:\n" + find + use, 2, true},
      {"IF CAN-FIND(customer WHERE customer.Country = 'y') THEN DO:\n" + find + use, 2, true},
      {"IF CAN-FIND(FIRST customer WHERE customer.Country = 'x') THEN DO:\n" + find + use, 2, true},
      {"IF CAN-FIND(FIRST customer WHERE customer.Country = 'x') THEN DO:\n"
       "  FIND FIRST customer WHERE customer.Country = 'x' NO-LOCK NO-ERROR.\n" +
           use,
       2, false},
      {"IF " + can + " THEN DO:\n" +
           "  FIND customer WHERE customer.Country = 'x' EXCLUSIVE-LOCK NO-WAIT NO-ERROR.\n" + use,
       2, true},
      {"IF " + can + " THEN MESSAGE 1.\nELSE DO:\n" + find + use, 3, true},
      {"IF " + can + " THEN DO:\n  ON CHOOSE OF b DO:\n" + find + "  DISPLAY customer.Name.\n" +
           "  END.\nEND.\n",
       3, true},
      {"DEFINE VARIABLE lExists AS LOGICAL NO-UNDO.\nlExists = " + can +
           ".\nIF lExists THEN DO:\n" + find + use,
       4, false},
      {"ASSIGN lExists = " + can + ".\nIF lExists THEN DO:\n" + find + use, 3, false},
      {"lExists = " + can + ".\nlExists = TRUE.\nIF lExists THEN DO:\n" + find + use, 4, true},
      {"lExists = CAN-FIND(customer WHERE customer.Country = 'y').\nIF lExists THEN DO:\n" + find +
           use,
       3, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    FileFacts facts = f.Run(c.Src, {Ref("SEARCH", c.FindLine, "sports.Customer", "CustNum")});
    EXPECT_EQ(!Findings(facts, "find-unchecked").empty(), c.Fires) << c.Src;
  }
}

// The guard stands for the record its inputs chose: assigning one of them between the CAN-FIND
// and the FIND makes the FIND look for another record, which the guard says nothing about.
TEST(LinterTest, FindUncheckedDropsACanFindGuardWhoseInputsChangeBeforeTheFind) {
  const std::string guard =
      "IF CAN-FIND(FIRST customer WHERE customer.CustNum = i AND customer.Country = c) THEN DO:\n";
  const std::string find =
      "  FIND FIRST customer WHERE customer.CustNum = i AND customer.Country = c NO-ERROR.\n";
  const std::string use = "  DISPLAY customer.Name.\nEND.\n";
  struct Case {
    std::string Between;  // statements between the guard and the FIND, one per line
    bool Fires;
  };
  const Case cases[] = {
      {"", false},
      {"  MESSAGE i c.\n  IF i = 1 THEN MESSAGE c.\n", false},
      {"  DEFINE VARIABLE j AS INTEGER NO-UNDO.\n  j = i + 1.\n", false},
      {"  i = i + 1.\n", true},
      {"  I = 2.\n", true},
      {"  ASSIGN j = 1\n         c = 'y'.\n", true},
      {"  IF j > 1 THEN c = 'y'.\n", true},
      {"  i += 1.\n", true},
      {"  RUN next.p (INPUT j, OUTPUT i).\n", true},
      {"  UPDATE c.\n", true},
      {"  DO i = 1 TO 2:\n  END.\n", true},
      {"  customer.Country = 'y'.\n", true},
  };
  for (const Case& c : cases) {
    const std::string src = guard + c.Between + find + use;
    // The FIND's line is 2, after the one-line guard, plus the lines inserted between.
    const int64_t find_line = 2 + std::count(c.Between.begin(), c.Between.end(), '\n');
    Fixture f;
    FileFacts facts = f.Run(src, {Ref("SEARCH", find_line, "sports.Customer", "CustNum")});
    EXPECT_EQ(!Findings(facts, "find-unchecked").empty(), c.Fires) << src;
  }
  // A buffer whose fields the selection reads is an input too: another record in it, or other
  // values, and the guard stood for another item. The guard's own buffer isn't: its fields
  // stand for the record searched.
  const std::string item_guard =
      "IF CAN-FIND(FIRST item WHERE item.ItemNum = sports.customer.CustNum) THEN DO:\n";
  const std::string item_find =
      "  FIND FIRST item WHERE item.ItemNum = sports.customer.CustNum NO-ERROR.\n";
  // Here customer is an input of a guard over item. Finding another customer record, copying or
  // transferring into customer, or deleting and re-creating it drops the guard. Copying out of
  // customer, a FIND CURRENT on it, a FIND NEXT on the guard's own buffer item, or a display keep
  // it.
  const Case buffer_cases[] = {
      {"  FIND NEXT customer.\n", true},
      {"  FIND PREV customer NO-LOCK NO-ERROR.\n", true},
      {"  IF i > 1 THEN FIND LAST customer.\n", true},
      {"  BUFFER-COPY bCust EXCEPT CustNum TO customer.\n", true},
      {"  RAW-TRANSFER BUFFER bCust TO BUFFER customer.\n", true},
      {"  DELETE customer.\n  CREATE customer.\n", true},
      {"  BUFFER-COPY customer TO bCust.\n", false},
      {"  FIND CURRENT customer EXCLUSIVE-LOCK.\n", false},
      {"  FIND NEXT item.\n", false},
      {"  DISPLAY customer.Name.\n", false},
  };
  for (const Case& c : buffer_cases) {
    const std::string src = item_guard + c.Between + item_find + "  DISPLAY item.ItemNum.\nEND.\n";
    const int64_t find_line = 2 + std::count(c.Between.begin(), c.Between.end(), '\n');
    Fixture f;
    FileFacts facts = f.Run(src, {Ref("SEARCH", find_line, "sports.Item", "ItemNum")});
    EXPECT_EQ(!Findings(facts, "find-unchecked").empty(), c.Fires) << src;
  }
  // The guard stood for the record its own buffer then finds: deleting that record, or writing
  // other values over it, before the FIND leaves the FIND nothing the guard vouches for.
  const Case own_cases[] = {
      {"  DELETE customer.\n", true},
      {"  BUFFER-COPY bCust TO customer.\n", true},
      {"  RAW-TRANSFER BUFFER bCust TO BUFFER customer.\n", true},
      {"  BUFFER-COPY customer TO bCust.\n", false},
      {"  RAW-TRANSFER customer TO bCust.\n", false},
      {"  DELETE bCust.\n", false},
  };
  for (const Case& c : own_cases) {
    const std::string src = guard + find + c.Between + find + use;
    const int64_t find_line = 3 + std::count(c.Between.begin(), c.Between.end(), '\n');
    Fixture f;
    FileFacts facts = f.Run(src, {Ref("SEARCH", find_line, "sports.Customer", "CustNum")});
    EXPECT_EQ(!Findings(facts, "find-unchecked").empty(), c.Fires) << src;
  }
  // The same with the test kept in a variable: what runs between the two counts too.
  const std::string kept =
      "lFound = CAN-FIND(FIRST customer WHERE customer.CustNum = i AND customer.Country = c).\n";
  for (const Case& c : {Case{"", false}, Case{"i = 7.\n", true}}) {
    const std::string src = kept + c.Between + "IF lFound THEN DO:\n" + find + use;
    const int64_t find_line = 3 + std::count(c.Between.begin(), c.Between.end(), '\n');
    Fixture f;
    FileFacts facts = f.Run(src, {Ref("SEARCH", find_line, "sports.Customer", "CustNum")});
    EXPECT_EQ(!Findings(facts, "find-unchecked").empty(), c.Fires) << src;
  }
}

// A CATCH whose body only deletes the error object, returns or runs NEXT is reported, and `Does`
// is the phrase the message uses. Rethrowing, RETURN ERROR, deleting another object, or a nested
// block is not reported. Every case counts the catch once, keyed "catch p.p:2:1".
TEST(LinterTest, EmptyCatchReportsBlocksThatDropTheError) {
  struct Case {
    std::string Body;
    std::string Does;  // empty: not reported
  };
  const Case cases[] = {
      {"", "its body is empty"},
      {"IF VALID-OBJECT(e) THEN DELETE OBJECT e NO-ERROR.\n", "it only deletes e"},
      {"DELETE OBJECT e.\nRETURN.\nreturn.\n", "it only deletes e and runs RETURN"},
      {"NEXT blk.\n", "it only runs NEXT"},
      {"UNDO, THROW e.\n", ""},
      {"RETURN ERROR e.\n", ""},
      {"DELETE OBJECT other.\n", ""},
      {"DO:\nEND.\n", ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    FileFacts facts = f.Run("DO ON ERROR UNDO, LEAVE:\nCATCH e AS CLASS Progress.Lang.Error:\n" +
                                c.Body + "END CATCH.\nEND.\n",
                            {});
    V want;
    if (!c.Does.empty()) {
      want = {
          "empty-catch 2:1 CATCH e AS Progress.Lang.Error does nothing with the error: " + c.Does +
          ". The error disappears: no message, no log, and the code goes on as if the block it "
          "ends had succeeded."};
    }
    EXPECT_EQ(Findings(facts, "empty-catch"), want) << c.Body;
    ASSERT_EQ(facts.Counts.size(), 1u);
    EXPECT_EQ(facts.Counts[0].Key, "catch p.p:2:1");
  }
  // A CATCH inside a destructor is neither reported nor counted.
  Fixture f;
  FileFacts facts = f.Run(
      "DESTRUCTOR PUBLIC A():\n  DO:\n  CATCH e AS Progress.Lang.Error:\n  END CATCH.\n  END.\nEND "
      "DESTRUCTOR.\n",
      {}, {Block(1, "Destructor", false, {}, "Destructor A")});
  EXPECT_TRUE(facts.Findings.empty());
  EXPECT_TRUE(facts.Counts.empty());
}

TEST(LinterTest, SourceColumnCountsTabsToEight) {
  EXPECT_EQ(SourceColumn("\tcustomer", 9, "customer"), 2);
  EXPECT_EQ(SourceColumn("  x customer", 1, "customer"), 5);
  EXPECT_EQ(SourceColumn("customers customer.", 40, "customer"), 11);
  EXPECT_EQ(SourceColumn("customer/x customer/* c */", 40, "customer"), 12);
  EXPECT_EQ(SourceColumn("nothing", 1, "customer"), 0);
}

}  // namespace
}  // namespace vexo::lint
