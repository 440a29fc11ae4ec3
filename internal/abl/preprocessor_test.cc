#include "internal/abl/preprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/abl/lexer.h"
#include "internal/abl/token_test_util.h"

namespace vexo::abl {
namespace {

using testing::Describe;
using testing::Texts;

// A resolver over in-memory files; each file's path is its name.
IncludeResolver Files(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return ResolvedInclude{};
    return ResolvedInclude::Text(it->first, it->second);
  };
}

// A resolver over the files in testdata; each file's path is its name.
IncludeResolver TestdataFiles() {
  const char* root = std::getenv("VEXO_SOURCE_DIR");
  std::filesystem::path dir = root ? std::filesystem::path(root) / "internal/abl/testdata"
                                   : std::filesystem::path(__FILE__).parent_path() / "testdata";
  return [dir](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return ResolvedInclude{};
    std::stringstream text;
    text << in.rdbuf();
    return ResolvedInclude::Text(name, text.str());
  };
}

std::string PreprocessTexts(const std::string& text, const IncludeResolver& resolver = nullptr,
                            bool comments = false) {
  return Texts(Preprocess(text, resolver, comments));
}

struct TextCase {
  std::string Text;
  std::string Want;
};

TEST(PreprocessTest, DirectivesAndTheirPrefixes) {
  const TextCase cases[] = {
      {"&GLOBAL-DEFINE X 5\n{&X}", "5"},
      {"&GLOB X 1\n{&X}", "1"},
      {"&GLO X 1\n{&X}", ""},
      {"&global-define x 1\n{&X}", "1"},
      {"&SCOP X 2\n{&X}", "2"},
      {"&SCOPED-DEF X 2\n{&X}", "2"},
      {"&SCO X 2\n{&X}", ""},
      {"&GLOB X 1\n&UNDEF X\n{&X}", ""},
      {"&GLOB X 1\n&UNDE X\n{&X}", "1"},
      {"&GLOB X 1\n&SCOP X 2\n&UNDEFINE X\n{&X}", "1"},
      {"&GLOBAL-DEFINE X 1 /* one */\n{&X}", "1"},
      {"&GLOB X a ~\n  b\n{&X}", "a b"},
      {"&GLOB X a ~\r\n  b\r\n{&X}", "a b"},
      {"&GLOB X ~~ ~{x~}\n\"{&X}\"", "\"~ {x}\""},
      {"&GLOB X \"a b\"\n{&X}", "\"a b\""},
      {"&GLOB MyName v\n{&myname}", "v"},
      {"&ANALYZE-SUSPEND _UIB-CODE-BLOCK\nx\n&ANALYZE-RESUME\n&MESSAGE hi\ny", "x y"},
      {"&GLOB\n{&X}", ""},
      {"&GLOB X\n&IF DEFINED(X) = 1 &THEN defined &ENDIF\n[{&X}]", "defined [ ]"},
      {"&GLOB a {&b}\n&GLOB b 2\n{&a}", "2"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PreprocessTexts(c.Text), c.Want) << c.Text;
}

TEST(PreprocessTest, ConditionValues) {
  // Each expression is tested as "&IF expr &THEN a &ELSE b &ENDIF" with X defined as 5: "a" or
  // "b" when the condition is known, "a b" when it is unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"{&X} > 3", "a"},
      {"PROVERSION >= 11", "a b"},
      {"DEFINED(X) = 1", "a"},
      {"DEFINED(Y) = 0", "a"},
      {"DEFINED(opsys)", "a"},
      {"DEFINED(undefined-name)", "b"},
      {"DEFINED X", "a b"},
      {"DEFINED(X Y)", "a b"},
      {"FOO(1)", "a b"},
      {"", "a b"},
      {"{&NOT-DEFINED-NAME}", "a b"},
      {"1 = 1", "a"},
      {"1 <> 1", "b"},
      {"2 < 10", "a"},
      {"'2' < '10'", "b"},
      {"\"ABC\" = 'abc'", "a"},
      {"'abc' BEGINS 'AB'", "a"},
      {"'ab' BEGINS 'abc'", "b"},
      {"1 BEGINS 'a'", "a b"},
      {"'a' = 1", "a b"},
      {"'a' > 1", "a b"},
      {"1 EQ 1", "a"},
      {"1 NE 2", "a"},
      {"1 LT 2", "a"},
      {"1 LE 1", "a"},
      {"2 GT 1", "a"},
      {"2 GE 3", "b"},
      {"2 <= 1", "b"},
      {"2 >= 2", "a"},
      {"1 > 2", "b"},
      {"-1 < 0", "a"},
      {"11.7 GE 11.7", "a"},
      {"1e3 = 1000", "a"},
      {"NOT 0", "a"},
      {"NOT 'no'", "a"},
      {"1 AND 0", "b"},
      {"0 OR 1", "a"},
      {"TRUE AND NOT FALSE", "a"},
      {"yes", "a"},
      {"No", "b"},
      {"0.0", "b"},
      {"nan", "a"},
      {"nan = nan", "b"},
      {"'yes'", "a"},
      {"'no'", "b"},
      {"'FALSE'", "b"},
      {"''", "b"},
      {"'x'", "a"},
      {"'a' + 'b' = 'ab'", "a"},
      {"1 + 2 = 3", "a"},
      {"1 + 'x' = 'x'", "a"},
      {"{&X} + 1 = 6", "a"},
      {"'{&X}' = '5'", "a"},
      {"\"{&OPSYS}\" = \"UNIX\"", "a"},
      {"DEFINED(window-system)", "a"},
      {"\"{&WINDOW-SYSTEM}\" = \"TTY\"", "a"},
      {"\"{&WINDOW-SYSTEM}\" BEGINS \"MS-WIN\"", "b"},
      {"1 /* comment */ = 1", "a"},
      {"(1 = 1) AND (2 > 1)", "a"},
      {"(1 = 1", "a b"},
      {"1 = 1)", "a b"},
      {"1 = 1 = 1", "a b"},
      {"1 +", "a b"},
      {"+1", "a b"},
  };
  for (const auto& [expr, want] : cases) {
    std::string text = "&GLOBAL-DEFINE X 5\n&IF " + expr + " &THEN a &ELSE b &ENDIF";
    EXPECT_EQ(PreprocessTexts(text), want) << expr;
  }
}

TEST(PreprocessTest, ConditionalStructure) {
  const TextCase cases[] = {
      {"&IF 0 &THEN a &ELSEIF 1 &THEN b &ELSE c &ENDIF", "b"},
      {"&IF 1 &THEN a &ELSEIF 1 &THEN b &ELSE c &ENDIF", "a"},
      {"&IF 0 &THEN a &ELSEIF 0 &THEN b &ELSE c &ENDIF", "c"},
      {"&IF x &THEN a &ELSEIF 1 &THEN b &ELSE c &ENDIF", "a b c"},
      {"&IF 0 &THEN a &ELSEIF x &THEN b &ELSE c &ENDIF", "b c"},
      {"&IF 1 &THEN a &ELSEIF x &THEN b &ELSE c &ENDIF", "a"},
      {"&IF 1 &THEN a &ELSE b &ELSE c &ENDIF", "a"},
      {"&IF 0 &THEN &IF 1 &THEN a &ELSE b &ENDIF c &ELSE d &ENDIF", "d"},
      {"&IF 0 &THEN &IF x &THEN a &ENDIF &ELSE b &ENDIF", "b"},
      {"&IF 1 &THEN &IF 0 &THEN a &ELSE b &ENDIF c &ENDIF e", "b c e"},
      {"&IF x &THEN &IF 0 &THEN a &ELSE b &ENDIF &ENDIF", "b"},
      {"&if 1 &then a &else b &endif", "a"},
      {"a &ENDIF b", "a b"},
      {"&ELSE a", "a"},
      {"&THEN a", "a"},
      {"&ELSEIF 1 &THEN a &ELSE b &ENDIF", "a"},
      {"&IF 1 a b", ""},
      {"&IF 0 &THEN\n&GLOB X 1\n&ENDIF\n{&X}", ""},
      {"&GLOB c 1 = 1\n&IF {&c} &THEN a &ELSE b &ENDIF", "a"},
      // A reference in an &ELSEIF after a branch that was left out still has its value.
      {"&GLOB X 5\n&IF 0 &THEN a &ELSEIF {&X} = 5 &THEN b &ELSE c &ENDIF", "b"},
      // An &ENDIF inside a value used in a condition does not close the conditional.
      {"&GLOB e 1 &ENDIF\n&IF {&e} &THEN a &ELSE b &ENDIF", "a"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PreprocessTexts(c.Text), c.Want) << c.Text;
}

// What the compiler may not see is marked: every token of a conditional that can't be evaluated
// (U), and the first token after a branch that was left out (S). A name defined or undefined in
// such a conditional may read otherwise for the compiler: a condition that reads it can't be
// evaluated either, and a value it gives, in code, a string or an include reference, is marked.
TEST(PreprocessTest, UndecidedAndLeftOutBranchesAreMarked) {
  auto marked = [](const TokenList& toks) {
    std::string out;
    for (const Token& t : toks) {
      if (!out.empty()) out += ' ';
      out += t.Text.str() + (t.Undecided ? "U" : "") + (t.AfterSkipped ? "S" : "");
    }
    return out;
  };
  IncludeResolver inc = Files({{"inc.i", "i1 i2"}});
  const TextCase cases[] = {
      {"a &IF PROVERSION >= 11 &THEN b &ELSE c &ENDIF d", "a bU cU d"},
      {"&IF 1 &THEN a &ELSE b &ENDIF c", "a cS"},
      {"&IF 0 &THEN a &ENDIF b", "bS"},
      {"&IF 0 &THEN &ENDIF b", "b"},
      {"&IF x &THEN &IF 1 &THEN a &ELSE b &ENDIF &ENDIF c", "aU cS"},
      {"&IF 1 &THEN &IF x &THEN a &ELSE b &ENDIF c &ENDIF", "aU bU c"},
      {"&IF 0 &THEN a &ELSEIF {&y} = 1 &THEN b &ENDIF c", "bUS c"},
      {"&IF x &THEN {inc.i} &ENDIF z", "i1U i2U z"},
      {"&IF 0 &THEN a &ENDIF {inc.i} {&undefined} z", "i1S i2 z"},
      {"&IF 0 &THEN a &ENDIF &GLOBAL-DEFINE q 1\n\"s\"", "sS"},
      {"&IF x &THEN\n&GLOBAL-DEFINE q 1\n&ENDIF\n&IF DEFINED(q) &THEN a &ELSE b &ENDIF c",
       "aU bU c"},
      {"&IF x &THEN\n&SCOPED-DEFINE q 1\n&ENDIF\n&IF {&q} = 1 &THEN a &ENDIF c", "aU c"},
      {"&IF x &THEN\n&GLOBAL-DEFINE q a b\n&ENDIF\nc {&q} \"{&q}\" {inc.i} d",
       "c aU bU a bU i1 i2 d"},
      {"&GLOBAL-DEFINE q 1\n&IF x &THEN\n&UNDEFINE q\n&ENDIF\n&IF DEFINED(q) &THEN a &ENDIF", "aU"},
      {"&IF x &THEN\n&GLOBAL-DEFINE q 1\n&ENDIF\n&GLOBAL-DEFINE q 0\n&IF {&q} &THEN a &ENDIF b",
       "bS"},
      {"&IF x &THEN\n&GLOBAL-DEFINE n inc.i\n&ENDIF\n{{&n}} z", "i1U i2U z"},
      {"&IF 1 &THEN\n&GLOBAL-DEFINE q 1\n&ENDIF\n&IF DEFINED(q) &THEN a &ELSE b &ENDIF", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(marked(Preprocess(c.Text, inc, false)), c.Want) << c.Text;
}

TEST(PreprocessTest, DefineWhoseCommentRunsOverSeveralLines) {
  // The comment is read to its end and left out of the value; its later lines are not code.
  const std::string dialog =
      "&GLOBAL-DEFINE HM_DBTNG 2   /* space between buttons:\n"
      "                               don't change it without the other dialogs */\n"
      "x = {&HM_DBTNG}.\n"
      "cButtons = \"space({&HM_DBTNG}) bSave\".\n";
  EXPECT_EQ(PreprocessTexts(dialog), "x = 2 . cButtons = \"space(2) bSave\" .");
  const TextCase cases[] = {
      {"&GLOB X 1 /* a\n /* nested\n */ b */\n{&X} y", "1 y"},
      {"&SCOPED-DEFINE X 1 /* a\r\n b */\r\n{&X} y", "1 y"},
      {"&GLOB X 1 /* a\n b */ + ~\n 2\n{&X}", "1 + 2"},
      {"&GLOB X \"a /* b\"\n{&X} y", "\"a /* b\" y"},
      {"&GLOB X a ~/* b\nc", "c"},
      {"&GLOB X 1 /* never closed\ny", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PreprocessTexts(c.Text), c.Want) << c.Text;
  // Lines after the directive keep their numbers.
  EXPECT_EQ(Describe(Preprocess("&GLOB X 2 /* a\n b */\ny {&X}", nullptr, false)),
            "W\"y\"3:1s W\"2\"3:3s");
}

TEST(PreprocessTest, ReferencesAndGlue) {
  const TextCase cases[] = {
      {"&SCOPED-DEFINE p cust\n{&p}Name", "custName"},
      {"&GLOB db sports\n{&db}.customer", "sports.customer"},
      {"&GLOB d db\n{&d}.{&d}", "db.db"},
      {"&GLOB e a.\n{&e}b", "a.b"},
      {"&GLOB w x y\nf({&w})", "f ( x y )"},
      {"&GLOB w x\n{&w} {&w}", "x x"},
      {"a{&u}b", "ab"},
      // An empty reference leaves the white space before it in place.
      {"FOR EACH {&db}customer", "FOR EACH customer"},
      {"&GLOB v b\na {&u}{&v}", "a b"},
      {"&GLOB v {&u}b\na {&v}", "a b"},
      {"{1}{*}x", "x"},
      {"'{&OPSYS}' '{inc.i}' '{&x' '{ }' '{&u}{&u}'", "\"UNIX\" \"{inc.i}\" \"{&x\" \"\" \"\""},
      {"&GLOB n 5\n&GLOB s '{&n}'\n{&s}", "\"5\""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PreprocessTexts(c.Text), c.Want) << c.Text;

  // Comments that a reference brings in get their references expanded.
  EXPECT_EQ(PreprocessTexts("&GLOB n 5\n&GLOB c /* {&n} */ x\n{&c}", nullptr, true), "/* 5 */ x");
}

TEST(PreprocessTest, IncludeArguments) {
  const IncludeResolver files = Files({
      {"args.i", "\"[{1}][{2}][{3}][{0}][{&mode}][{&x}][{*}]\""},
      {"levels.i",
       "&SCOPED-DEFINE s 1\n"
       "&IF DEFINED(x) = 3 AND DEFINED(s) = 2 AND DEFINED(g) = 1 &THEN ok &ENDIF"},
  });
  const std::pair<std::string, std::string> cases[] = {
      {"a \"b c\" &mode=fast", "[a][b c][][][fast][][a \"b c\" &mode=fast]"},
      {"&x = 'q r' p", "[p][][][][][q r][&x = 'q r' p]"},
      {"&x=", "[][][][][][][&x=]"},
      {"a=b", "[a][=][b][][][][a=b]"},
      {"\"open b", "[\"open b][][][][][][\"open b]"},
      {"& x", "[&][x][][][][][& x]"},
      {"'a'b", "[a][b][][][][]['a'b]"},
      {"&mode=fast &MODE=slow", "[][][][][slow][][&mode=fast &MODE=slow]"},
      {"  spaced   out  ", "[spaced][out][][][][][spaced   out]"},
      {"{&outer}", "[from-main][][][][][][from-main]"},
  };
  for (const auto& [args, want] : cases) {
    std::string text = "&GLOB outer from-main\n{args.i " + args + "}";
    EXPECT_EQ(PreprocessTexts(text, files), "\"" + want + "\"") << args;
  }
  EXPECT_EQ(PreprocessTexts("&GLOB g 1\n{levels.i &x=1}", files), "ok");
}

TEST(PreprocessTest, ScopesAcrossIncludeFiles) {
  const std::string main_text =
      "&SCOPED-DEFINE s main-s\n"
      "{outer.i arg1}\n"
      "\"main {&s} {&inner} {&shared} {&deep}\"\n"
      "&IF FALSE &THEN hidden &ENDIF\n"
      "tail\n";
  TokenList got = Preprocess(main_text, TestdataFiles(), false);
  // A scoped define of an including file is visible in the files it includes and one made in
  // an include file ends with it; &UNDEFINE finds the includer's define; the &IF that outer.i
  // leaves open ends with outer.i.
  EXPECT_EQ(Texts(got),
            "\"outer main-s from-outer arg1\" \"inner main-s from-outer  outer\" \"undefined \" "
            "\"after-inner \" \"main   from-outer \" tail");
  std::vector<std::string> files;
  for (const Token& t : got) files.push_back(std::string(got.File(t)));
  EXPECT_EQ(files, (std::vector<std::string>{"outer.i", "inner.i", "inner.i", "outer.i", "", ""}));
}

TEST(PreprocessTest, PositionsOfExpandedTokens) {
  const IncludeResolver files = Files({{"dir/pos.i", "\n  y {&v}"}});
  TokenList got = Preprocess("&GLOBAL-DEFINE v one two\nx = {&v}.\n{dir/pos.i}", files, false);
  EXPECT_EQ(Describe(got),
            "W\"x\"2:1s P\"=\"2:3s W\"one\"2:5s W\"two\"2:5s P\".\"2:9 "
            "W\"y\"2:3s@dir/pos.i W\"one\"2:5s@dir/pos.i W\"two\"2:5s@dir/pos.i");
}

TEST(PreprocessTest, IncludesThatStay) {
  int calls = 0;
  std::string asked;
  IncludeResolver counting = [&](const std::string& name) {
    ++calls;
    asked = name;
    return ResolvedInclude{};
  };
  // Not found, or no resolver: the include token stays with its args.
  EXPECT_EQ(Describe(Preprocess("{missing.i a}", counting, false)), "I\"missing.i\"1:1s[a]");
  EXPECT_EQ(Describe(Preprocess("{missing.i a}", nullptr, false)), "I\"missing.i\"1:1s[a]");
  // The resolver sees the name with its references expanded; the token keeps the name as written.
  EXPECT_EQ(PreprocessTexts("&GLOB n inc\n{{&n}.i}", counting), "{&n}.i");
  EXPECT_EQ(asked, "inc.i");
  // Inside a branch that is left out nothing is resolved.
  calls = 0;
  EXPECT_EQ(PreprocessTexts("&IF 0 &THEN {x.i} &ENDIF y", counting), "y");
  EXPECT_EQ(calls, 0);
  // An include file whose bytes are no text (an encrypted one) stays, and the text after it is
  // read as written, not glued to its bytes.
  IncludeResolver encrypted = Files({{"enc.i", "\x8F\x13\x02\xD1 \x7F\x05q\x1E\x88 \"\x03\x91"}});
  EXPECT_EQ(Describe(Preprocess("{enc.i}\nDEFINE x.", encrypted, false)),
            "I\"enc.i\"1:1s W\"DEFINE\"2:1s W\"x\"2:8s P\".\"2:9");
}

TEST(PreprocessTest, IncludeNamedByReferences) {
  std::vector<std::string> asked;
  const IncludeResolver base_files = Files({
      {"adm2/custfields.i", "&GLOBAL-DEFINE CUST-FIELDS yes\nfields"},
      {"adm2/args.i", "\"[{1}][{2}][{&mode}]\""},
  });
  IncludeResolver files = [&](const std::string& name) {
    asked.push_back(name);
    return base_files(name);
  };
  const TextCase cases[] = {
      // The define's value is the name, quoted or not, possibly through another define.
      {"&SCOPED-DEFINE SDOInclude adm2/custfields.i\n{{&SDOInclude}}", "fields"},
      {"&GLOBAL-DEFINE DATA-FIELD-DEFS \"adm2/custfields.i\"\n{{&DATA-FIELD-DEFS}}", "fields"},
      {"&GLOB D 'adm2/custfields.i'\n&SCOP SDOInclude {&D}\n{ {&SDOInclude} }", "fields"},
      // What follows the name in the value is arguments, before those written after it.
      {"&GLOB A adm2/args.i one &mode=fast\n{{&A} two}", "\"[one][two][fast]\""},
      // An &IF on a define that such an include file makes takes the right branch.
      {"&GLOB F \"adm2/custfields.i\"\n{{&F}}\n"
       "&IF DEFINED(CUST-FIELDS) = 0 &THEN missing &ELSE found &ENDIF",
       "fields found"},
  };
  for (const TextCase& c : cases) {
    asked.clear();
    EXPECT_EQ(PreprocessTexts(c.Text, files), c.Want) << c.Text;
    ASSERT_FALSE(asked.empty()) << c.Text;
    EXPECT_EQ(asked[0].substr(0, 5), "adm2/") << c.Text;
  }
  // A value that names nothing leaves the include token and asks for nothing.
  asked.clear();
  EXPECT_EQ(PreprocessTexts("{{&undefined}}", files), "{&undefined}");
  EXPECT_TRUE(asked.empty());
}

// Include files lexed once: the resolver sees every inclusion, but a call loads a path once;
// across calls an IncludeCache reads a file again only when its time or size changed. The
// tokens stay readable after the cache and the texts are gone.
TEST(PreprocessTest, IncludeFilesLexedOnceAndShared) {
  const std::string dir = ::testing::TempDir() + "/vexo-include-cache";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/defs.i";
  std::ofstream(path) << "&SCOPED-DEFINE v {1}\nx{&v} /* c */";
  const std::string main_text = "{defs.i a} {defs.i b} &IF 0 &THEN {defs.i c} &ENDIF";
  const TokenList plain =
      Preprocess(main_text, Files({{"defs.i", "&SCOPED-DEFINE v {1}\nx{&v} /* c */"}}), true);
  EXPECT_EQ(Texts(plain), "xa /* c */ xb /* c */");
  const std::string want = Describe(plain);
  TokenList got, again;
  {
    auto cache = std::make_shared<IncludeCache>(std::vector<std::string>{dir});
    int resolved = 0, loads = 0;
    IncludeResolver resolver = [&](const std::string& name) {
      ++resolved;
      ResolvedInclude r = IncludeCache::Resolved(cache, name, dir + "/" + name);
      return ResolvedInclude{r.Path, true, [&loads, load = r.Load](bool comments) {
                               ++loads;
                               return load(comments);
                             }};
    };
    auto first = cache->Get(path, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache->Get(path, true), first);  // unchanged: the same tokens
    EXPECT_EQ(cache->Get(dir + "/none.i", true), nullptr);
    got = Preprocess(main_text, resolver, true);
    EXPECT_EQ(resolved, 2);  // every inclusion outside the skipped branch
    EXPECT_EQ(loads, 1);
    again = Preprocess(main_text, resolver, true);
    EXPECT_EQ(resolved, 4);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(cache->Get(path, true), first);  // still the one lexing
    // Tokens lexed for another comment mode than the call's are not used: the include stays.
    auto bare = cache->Get(path, false);
    IncludeResolver wrong_mode = [&](const std::string& name) {
      return ResolvedInclude{name, true, [&](bool) { return bare; }};
    };
    EXPECT_EQ(Texts(Preprocess("{defs.i a}", wrong_mode, true)), "defs.i");
    std::ofstream(path) << "&SCOPED-DEFINE v {1}\ny{&v}";  // another size
    EXPECT_EQ(Texts(Preprocess(main_text, resolver, true)), "ya yb");
    auto second = cache->Get(path, true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(Texts(second->Tokens), "&SCOPED-DEFINE v {1} y &v");
    // A file that vanished after it was resolved stays an include reference.
    std::filesystem::remove(path);
    EXPECT_EQ(Texts(Preprocess("{defs.i a}", resolver, true)), "defs.i");
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Describe(got), want);
  EXPECT_EQ(Describe(again), want);
}

TEST(PreprocessTest, ByteOrderMarkOfAFileIsWhiteSpace) {
  EXPECT_EQ(Describe(Preprocess("\xEF\xBB\xBF// c\nUSING x.", nullptr, true)),
            "C\"// c\"1:4s W\"USING\"2:1s W\"x\"2:7s P\".\"2:8");
  EXPECT_EQ(Describe(Preprocess("\xEF\xBB\xBF"
                                "CLASS a:",
                                nullptr, false)),
            "W\"CLASS\"1:4s W\"a\"1:10s P\":\"1:11");
  EXPECT_EQ(Describe(Preprocess("{bom.i}", TestdataFiles(), false)),
            "W\"USING\"2:1s@bom.i W\"bom\"2:7s@bom.i P\".\"2:10@bom.i");
}

TEST(PreprocessLimitsTest, NestingDepth) {
  // A reference to itself stops after 17 nested expansions.
  EXPECT_EQ(PreprocessTexts("&GLOB a x{&a}\n{&a}"), std::string(17, 'x'));
  // An include file that includes itself stops at 16 levels; the innermost include stays.
  TokenList got = Preprocess("{self.i}", Files({{"self.i", "x {self.i}"}}), false);
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Token& t) { return t.Text == "x"; }),
            16);
  EXPECT_EQ(Describe(got.back(), &got), "I\"self.i\"1:3s@self.i");
}

TEST(PreprocessLimitsTest, BudgetStopsIncludesThatMultiply) {
  TokenList got =
      Preprocess("{thrice.i}", Files({{"thrice.i", "t {thrice.i} {thrice.i} {thrice.i}"}}), false);
  size_t expanded =
      std::count_if(got.begin(), got.end(), [](const Token& t) { return t.Text == "t"; });
  EXPECT_EQ(expanded, Budget().Includes);
  EXPECT_EQ(got.back().Kind, Kind::kInclude);
}

// Defines built of defines: the budget keeps tokens, glued words and strings bounded. A small
// budget keeps the test quick; the mechanism is the one the default budget uses.
TEST(PreprocessLimitsTest, BudgetStopsDefinesThatMultiply) {
  const Budget small{.Includes = 100, .Tokens = 20'000, .Bytes = 256 << 10};
  auto layered = [](const std::string& leaf, const std::string& fan) {
    std::string text = "&GLOB a0 " + leaf + "\n";
    for (int level = 1; level <= 16; ++level) {
      text += "&GLOB a" + std::to_string(level) + " ";
      for (int k = 0; k < 8; ++k) text += (k ? fan : "") + "{&a" + std::to_string(level - 1) + "}";
      text += "\n";
    }
    return text;
  };
  TokenList tokens = Preprocess(layered("x", " ") + "{&a16}", nullptr, false, small);
  EXPECT_GT(tokens.size(), small.Tokens / 4);
  EXPECT_LE(tokens.size(), small.Tokens + 8);  // the last value lexed may pass the mark

  TokenList glued = Preprocess(layered("xxxxxxxx", "") + "{&a16}", nullptr, false, small);
  ASSERT_EQ(glued.size(), 1u);
  EXPECT_GT(glued[0].Text.size(), 1000u);
  EXPECT_LE(glued[0].Text.size(), small.Bytes);

  std::string fan = "&GLOB a ";
  for (int k = 0; k < 64; ++k) fan += "{&a}";
  TokenList strings = Preprocess(fan + "\n'{&a}'", nullptr, false, small);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_LE(strings[0].Text.size(), small.Bytes);
}

TEST(PreprocessLimitsTest, DeeplyNestedConditionIsUnknown) {
  const std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(PreprocessTexts("&IF " + parens + " &THEN a &ELSE b &ENDIF"), "a b");
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(PreprocessTexts("&IF " + nots + "1 &THEN a &ELSE b &ENDIF"), "a b");
  EXPECT_EQ(PreprocessTexts("&IF ((NOT (1 = 2))) &THEN a &ELSE b &ENDIF"), "a");
}

// Random ABL-like texts and include files: the preprocessor never fails, never emits
// references or directives, keeps positions valid and stays within its budget.
TEST(PreprocessTest, RandomTextsStayBounded) {
  // Include files include only those after them (c.i none), so that the budget tests, not
  // this one, deal with texts that multiply.
  const std::vector<std::string> pieces = {"a ",
                                           "b",
                                           ".",
                                           "{&a}",
                                           "{&b}",
                                           "{1}",
                                           "{*}",
                                           "{a.i}",
                                           "{b.i x &a=1}",
                                           "{c.i {&a}}",
                                           "\n&GLOB a ",
                                           "\n&SCOP b ",
                                           "\n&UNDEF a\n",
                                           "&IF ",
                                           " &THEN ",
                                           " &ELSE ",
                                           " &ELSEIF ",
                                           " &ENDIF ",
                                           "DEFINED(a)",
                                           " = ",
                                           "'s{&a}'",
                                           "/*",
                                           "*/",
                                           "~",
                                           "{",
                                           "}",
                                           "(",
                                           ")",
                                           "1",
                                           "0",
                                           "\n",
                                           "'",
                                           "\"",
                                           "&",
                                           "{&b}{&b}"};
  std::mt19937 rng(42);
  auto random_text = [&](size_t count, size_t first_piece) {
    std::uniform_int_distribution<size_t> pick(first_piece, pieces.size() - 1);
    std::string text;
    for (size_t i = 0; i < count; ++i) text += pieces[pick(rng)];
    return text;
  };
  const size_t kNoA = 8;     // pieces from here on include neither a.i nor b.i
  const size_t kNoInc = 10;  // pieces from here on include nothing
  const Budget small{.Includes = 200, .Tokens = 20'000, .Bytes = 256 << 10};
  for (int round = 0; round < 400; ++round) {
    IncludeResolver files = Files({{"a.i", random_text(20, kNoA)},
                                   {"b.i", random_text(20, kNoA + 1)},
                                   {"c.i", random_text(10, kNoInc)}});
    const std::string text = random_text(1 + round % 80, 0);
    const size_t main_tokens = LexRaw(text, true).size();
    for (bool comments : {false, true}) {
      TokenList got = Preprocess(text, files, comments, small);
      ASSERT_LE(got.size(), main_tokens + small.Tokens + text.size()) << text;
      for (const Token& t : got) {
        ASSERT_NE(t.Kind, Kind::kReference) << text;
        ASSERT_NE(t.Kind, Kind::kDirective) << text;
        ASSERT_FALSE(!comments && t.Kind == Kind::kComment) << text;
        ASSERT_GE(t.Line, 1) << text;
        ASSERT_GE(t.Col, 1) << text;
        ASSERT_FALSE(t.Dropped) << text;
      }
    }
  }
}

}  // namespace
}  // namespace vexo::abl
