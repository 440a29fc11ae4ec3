/*
 * Tests for the dependents query and the graph beneath it, run over a scratch project built per
 * test. Project writes files under a "proj" folder and calls deps::Find with that folder as both
 * root and only PROPATH entry. List flattens each answer to one string per dependent so a whole
 * result can be compared at once. The cases cover the breadth-first walk through includes and
 * RUNs, limits and truncation, the mention search and notes for unreferenced targets, whole-word
 * matching, class targets, caller scopes over linked roots, and that a graph loaded only toward a
 * target gives the same JSON as one loaded whole.
 */
#include "internal/deps/dependents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/config/model.h"
#include "internal/platform/testkit.h"

namespace vexo::deps {
namespace {

using V = std::vector<std::string>;

// Dir must stay declared before Root, since Root's initializer calls Dir.At and members are built
// in declaration order.
struct Project {
  platform::testkit::ScratchDir Dir;
  std::string Root = Dir.At("proj");
  Project() { std::filesystem::create_directories(Root); }
  void File(const std::string& rel, const std::string& text) { Dir.Write("proj/" + rel, text); }
  // On failure this records a test failure and returns an empty Result, so the checks that follow
  // fail instead of dereferencing an error.
  Result Find(const std::string& target, int depth = 0, int limit = 0) const {
    auto r = deps::Find(Root, {Root}, target, depth, limit);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Result{};
  }
};

// The dependents as "file depth via kinds@line".
V List(const Result& r) {
  // A direct dependent prints "-" for Via; b.p reached through a.p by a RUN on its first line
  // prints "b.p 2 a.p run@1", and several kinds are joined by commas.
  V out;
  for (const auto& d : r.Dependents) {
    std::string kinds;
    for (const auto& k : d.Kinds) kinds += (kinds.empty() ? "" : ",") + k;
    out.push_back(d.File + " " + std::to_string(d.Depth) + " " + (d.Via.empty() ? "-" : d.Via) +
                  " " + kinds + "@" + std::to_string(d.Line));
  }
  return out;
}

// The note every answer ends with; for an unreferenced target it follows the Unused text after one
// space.
const std::string kMethod =
    "Static analysis: names are resolved through PROPATH as the compiler does; dynamic references "
    "(RUN VALUE, DYNAMIC-NEW, include names built from preprocessor names) can't be resolved and "
    "are counted, those mentioning the target listed under 'possible'.";

// x.i is included by a.p; b.p and c.p RUN a.p, so they sit at depth 2 via a.p, while b.p's own RUN
// back to a.p must not start a loop.
TEST(FindTest, WalksIncludersAndRunnersBreadthFirstWithoutLooping) {
  Project p;
  p.File("x.i", "");
  p.File("a.p", "{x.i}\nRUN b.p.");
  p.File("b.p", "RUN a.p.");
  p.File("c.p", "\nRUN a.p.");
  Result r = p.Find("x.i");
  EXPECT_EQ(List(r), (V{"a.p 1 - include@1", "b.p 2 a.p run@1", "c.p 2 a.p run@2"}));
  EXPECT_EQ(r.Total, 3);
  EXPECT_EQ(r.Direct, 1);
  EXPECT_EQ(r.Note, kMethod);
  EXPECT_FALSE(r.MentionFiles.has_value());
  // Four files exist at this point: x.i, a.p, b.p and c.p.
  EXPECT_EQ(r.Scanned, 4);  // before the include cycle below

  // Include files that include each other end the walk too.
  p.File("c1.i", "{c2.i}");
  // c1.i and c2.i include each other, so c2.i is listed once as a direct dependent and the walk
  // still ends.
  p.File("c2.i", "{c1.i}");
  p.File("u.p", "{c1.i}");
  EXPECT_EQ(List(p.Find("c1.i")), (V{"c2.i 1 - include@1", "u.p 1 - include@1"}));

  // Depth 1 keeps only direct dependents, and Total counts only what that depth reaches.
  Result direct = p.Find("x.i", 1);
  EXPECT_EQ(List(direct), (V{"a.p 1 - include@1"}));
  EXPECT_EQ(direct.Total, 1);
}

TEST(FindTest, LimitListsTheFirstInKeyOrderAndCountsAll) {
  Project p;
  p.File("t.p", "");
  // The files are written out of key order to show that listing follows sorted keys, not write
  // order.
  for (const char* f : {"e.p", "b.p", "d.p", "a.p", "c.p"}) p.File(f, "RUN t.p.");
  // A limit of 2 lists a.p and b.p, while Total and Direct still count all five and Truncated is
  // set.
  Result r = p.Find("t.p", 0, 2);
  EXPECT_EQ(List(r), (V{"a.p 1 - run@1", "b.p 1 - run@1"}));
  EXPECT_EQ(r.Total, 5);
  EXPECT_EQ(r.Direct, 5);
  EXPECT_TRUE(r.Truncated);
}

TEST(FindTest, UnreferencedTargetGivesMentionsAndTheUnusedNote) {
  Project p;
  p.File("calc.p", "/* calc itself */");
  Result none = p.Find("calc.p");
  EXPECT_EQ(none.Total, 0);
  EXPECT_TRUE(none.Dependents.empty());
  // MentionFiles is present because nothing references calc.p, and it is 0 even though calc.p
  // itself holds "calc".
  EXPECT_EQ(none.MentionFiles, 0);
  EXPECT_EQ(none.Note, Unused(0, 0) + " " + kMethod);
  // Dependents has no OmitEmpty, so an empty list still encodes as "[]".
  EXPECT_EQ(base::json::Dump(base::json::Encode(none.Dependents)), "[]");

  // 30 mention lines in 4 files: 20 lines, from the files in path order; a long line is cut.
  p.File("d.p", std::string(300, 'x') + " calc\n");
  std::string many;
  for (int i = 0; i < 10; ++i) many += "/* calc */\n";
  p.File("a.p", many);
  // Neither "calculate" nor "my-calc" is a whole-word mention, so b.p contributes only its ten
  // comment lines.
  p.File("b.p", many + "calculate my-calc\n");
  p.File("c.p", "x\n" + many.substr(0, 8 * 11));
  Result r = p.Find("calc.p");
  EXPECT_EQ(r.MentionFiles, 4);
  // The cap of 20 is reached by a.p's ten lines and then b.p's ten, so Mentions[10] is b.p's
  // first, and the lines of c.p and d.p are left out.
  ASSERT_EQ(r.Mentions.size(), 20u);
  EXPECT_EQ(r.Mentions[0].File, "a.p");
  EXPECT_EQ(r.Mentions[10].File, "b.p");
  EXPECT_EQ(r.Mentions[0].Text, "/* calc */");
  EXPECT_EQ(r.Note, Unused(4, 0) + " " + kMethod);

  // Emptying the other files leaves only d.p's line, where 300 x's come before "calc".
  p.File("a.p", "");
  p.File("b.p", "");
  p.File("c.p", "");
  Result one = p.Find("calc.p");
  ASSERT_EQ(one.Mentions.size(), 1u);
  // The long line is cut to its first 200 bytes followed by an ellipsis.
  EXPECT_EQ(one.Mentions[0].Text, std::string(200, 'x') + "…");

  // A dynamic reference that may use it wins over mentions.
  p.File("e.p", "RUN VALUE(cDir + 'calc.p').");
  Result dyn = p.Find("calc.p");
  EXPECT_EQ(dyn.Possible.size(), 1u);
  EXPECT_EQ(dyn.Note,
            "No file references it by name, but dynamic references may use it: see 'possible'. " +
                kMethod);
}

// "calc_x" fails because '_' follows the word, "my-calc" because '-' is a word byte, and the "é"
// bytes (128 and up) before "calc" count as word bytes too. "calc calcx" passes because of its
// first occurrence.
TEST(FindTest, WordsAreWholeWords) {
  struct Case {
    std::string Line;
    bool In;
  } cases[] = {{"run calc.p.", true},
               {"/* calc */", true},
               {"calculate", false},
               {"my-calc", false},
               {"calc_x", false},
               {"calc", true},
               {"x\xc3\xa9"
                "calc",
                false},
               {"calc calcx", true}};
  for (const auto& c : cases) EXPECT_EQ(WordIn(c.Line, "calc"), c.In) << c.Line;
}

// "acme.Order" is not a file under the root, so it resolves as a class: Target shows the file
// path, Class keeps the dotted name, and a NEW reference gives the kind "new".
TEST(FindTest, ClassTargetsAndLocateErrors) {
  Project p;
  p.File("acme/Order.cls", "CLASS acme.Order: END.");
  p.File("a.p", "o = NEW acme.Order().");
  Result r = p.Find("acme.Order");
  EXPECT_EQ(r.Target, "acme/Order.cls");
  EXPECT_EQ(r.Class, "acme.Order");
  EXPECT_EQ(List(r), (V{"a.p 1 - new@1"}));

  // An unknown name fails in Locate, and Find passes that error through unchanged.
  auto missing = deps::Find(p.Root, {p.Root}, "nope.p", 0, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "nope.p: no such file in the project or on PROPATH");
}

// A source root that a committed link leads out of the project holds files the graph scans (it
// serves the compiler), but a caller names one only when the caller's scope, the user's own
// configuration, takes that root; a refusal carries the scope's note.
TEST(FindTest, ATargetUnderAnOutsideRootNeedsTheCallersScope) {
  Project p;
  p.Dir.Write("elsewhere/lib.i", "/* lib */");
  p.Dir.Write("other/x.i", "");
  p.File("a.p", "{lib.i}");
  // src is a link inside the project that leads to a folder outside it. The linked folder is also
  // on the PROPATH, so lib.i resolves through it.
  std::filesystem::create_directory_symlink(p.Dir.At("elsewhere"), p.Root + "/src");
  const std::string linked = p.Root + "/src";
  // The same roots, from a file of the project and from the user's own file.
  config::Settings committed;
  committed.SourceRoots = {{"src", {}, {}}};
  config::Settings users = committed;
  // UserPaths marks src as set by the user's own configuration, which is what lets the scope take
  // the outside root.
  users.UserPaths = {"src"};
  const CallerScope project_only = ScopeFor(p.Root, committed);
  const CallerScope with_user_root = ScopeFor(p.Root, users);
  // Refusals under project_only end with this note naming the root and the user's configuration
  // file.
  const std::string note =
      " (src lies outside the project, which isn't trusted: a folder outside it counts only when "
      "a file that speaks for you sets it; " +
      config::TrustRemedy(config::UserConfigPath()) + ")";
  struct Case {
    std::string Name, Target;
    const CallerScope* Scope;
    std::string Want;  // the target shown, or the error
  } cases[] = {
      {"linked root from a committed file, by path", "src/lib.i", &project_only,
       "src/lib.i is outside the project" + note},
      {"linked root from a committed file, by PROPATH name", "lib.i", &project_only,
       "lib.i is outside the project" + note},
      {"linked root from the user's file, by path", "src/lib.i", &with_user_root, "src/lib.i"},
      {"linked root from the user's file, by PROPATH name", "lib.i", &with_user_root, "src/lib.i"},
      {"a file of the project's own tree", "a.p", &project_only, "a.p"},
      {"a file under no root, even with the user's root", "../other/x.i", &with_user_root,
       "../other/x.i is outside the project"},
  };
  // Each case yields either the target shown or the error message. On success, other than a.p, the
  // single dependent must be a.p through its include of lib.i.
  for (const auto& c : cases) {
    auto r = deps::Find(p.Root, {p.Root, linked}, c.Target, 0, 0, *c.Scope);
    std::string got = r.ok() ? r->Target : r.error().message();
    EXPECT_EQ(got, c.Want) << c.Name;
    if (r.ok() && c.Want != "a.p") EXPECT_EQ(List(*r), (V{"a.p 1 - include@1"})) << c.Name;
  }
}

// The first query of a project scans only the files whose bytes hold a name that leads to the
// target: its answer is the whole graph's, whatever the way the name is written.
TEST(FindTest, ScanningOnlyTheFilesThatNameTheWayGivesTheWholeAnswer) {
  // Each case's targets are checked with and without the project root on the PROPATH and at depths
  // 0 to 2, with one fresh project per case.
  struct Case {
    std::string Name;
    std::map<std::string, std::string> Files;
    V Targets;  // paths, or class names
  } cases[] = {
      {"a name split by a preprocessor reference",
       {{"src/inc/calc.i", "MESSAGE 1.\n"},
        {"src/a.p", "{inc/{&x}calc.i}\n"},
        {"src/b.p", "RUN {&dir}calc.p.\n{inc/ca{&y}lc.i}\n"},
        {"src/calc.p", "{inc/calc.i}\n"},
        {"src/c.p", "&SCOPED-DEFINE n calc\nRUN VALUE('{&n}.p').\n"},
        {"src/d.p", "RUN VALUE/* a name */(cProc).\n"},
        {"src/value.p", ""},
        {"src/runner.p", "RUN value.p.\n"}},
       {"src/inc/calc.i", "src/calc.p", "src/value.p"}},
      {"case differences and a tilde in a string",
       {{"src/inc/Calc.i", ""},
        {"src/upper.p", "{INC/CALC.I}\n"},
        {"src/plain.p", "{inc/Calc.i}\n"},
        {"src/tilde.p", "RUN \"ca~lc~.p\".\n"},
        {"src/calc.p", "{Inc/Calc.i}\n"},
        {"src/caller.p", "RUN CALC.P.\nrun plain.p.\n"}},
       {"src/inc/Calc.i", "src/calc.p", "src/plain.p"}},
      {"path-qualified include names",
       {{"src/inc/x.i", ""},
        {"src/a.p", "{../src/inc/x.i}\n"},
        {"src/b.p", "{./inc/x.i}\n"},
        {"src/c.p", "{inc\\x.i}\n{\"inc/x.i\" &a=1}\n"},
        {"src/sub/d.p", "{ inc/x.i }\n/* {inc/x.i} */\n"},
        {"src/e.v", "{inc/x.i}\n"},
        {"src/f.p", "{e.v}\n"},
        {"src/.hidden/g.i", "{inc/x.i}\n"},
        {"src/h.p", "{.hidden/g.i}\n"}},
       {"src/inc/x.i", "src/e.v", "src/.hidden/g.i"}},
      {"USING wildcards and includes that take their includer's imports",
       {{"lib/acme/sales/Order.cls", "CLASS acme.sales.Order: END CLASS.\n"},
        {"lib/acme/Order.cls", "CLASS acme.Order: END CLASS.\n"},
        {"src/a.p", "USING acme.sales.*.\nDEFINE VARIABLE o AS Order NO-UNDO.\n"},
        {"src/b.p", "USING acme.sales.*.\n{inc/o.i}\n"},
        {"src/inc/o.i", "o = NEW Order().\n"},
        {"src/c.p", "USING acme.*.\n{inc/o.i}\nx = CAST(y, sales.Order).\n"},
        {"src/d.p", "acme.sales.Order:Make().\nRUN c.p.\n"},
        {"src/e.p", "DYNAMIC-NEW 'acme.sales.Order' ().\n"}},
       {"acme.sales.Order", "acme.Order", "src/inc/o.i", "src/c.p"}},
      {"a class whose referrer takes the imports of an includer two levels up",
       {{"lib/acme/Deep.cls", "CLASS acme.Deep: END CLASS.\n"},
        {"src/inc/d1.i", "o = NEW Deep().\n"},
        {"src/inc/d2.i", "{inc/d1.i}\n"},
        {"src/x.p", "{inc/d2.i}\n"},
        {"src/y.p", "USING acme.*.\n{inc/d1.i}\nRUN x.p.\n"},
        {"src/z.p", "RUN y.p.\n"}},
       {"acme.Deep", "src/inc/d1.i", "src/x.p"}},
      {"names that reach a file through other folders, beside a file of the same name",
       {{"src/inc/l3/x.i", ""},
        {"src/inc/l1/x.i", ""},
        {"src/a.p", "{inc/l1/x.i}\n"},
        {"src/b.p", "{inc/l3/./x.i}\n"},
        {"src/c.p", "{inc/l3//x.i}\n"},
        {"src/d.p", "{inc/l3/sub/../x.i}\n"},
        {"src/e.p", "{inc\\l3\\x.i}\n"},
        {"src/f.p", "{INC/L3/X.I}\n{inc/l2/../l3/X.i}\n"},
        {"src/g.p", "RUN \"inc/l~3/~x.i\".\n"},
        {"src/h.p", "{inc/l3/x.i/y/..}\n"},
        {"src/inc/l3/y.i", "{x.i}\n"},
        {"src/inc/l3/i.p", "RUN l3/x.i.\nRUN ../src/inc/l3/x.i.\n"}},
       {"src/inc/l3/x.i", "src/inc/l1/x.i"}},
      {"nothing references it",
       {{"src/t.p", ""},
        {"src/a.p", "/* t.p is old */\nRUN other.p.\n"},
        {"src/other.p", "MESSAGE 'see t.p'.\n"}},
       {"src/t.p", "src/other.p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    for (const auto& [file, text] : c.Files) p.File(file, text);
    // The project root on the PROPATH too, as the working folder often is: it holds the others.
    for (const std::vector<std::string>& propath :
         {std::vector<std::string>{p.Root + "/src", p.Root + "/lib"},
          std::vector<std::string>{p.Root + "/src", p.Root + "/lib", p.Root}}) {
      for (const auto& target : c.Targets) {
        // The whole graph is reloaded for each target and is the reference. Locate supplies the
        // path and class name that both Answers use.
        Graph whole = Graph::Load({p.Root, propath});
        auto located = whole.Locate(target);
        ASSERT_TRUE(located.ok()) << located.error().message();
        const auto& [path, class_name] = *located;
        for (int depth : {0, 1, 2}) {
          SCOPED_TRACE(target + " at depth " + std::to_string(depth) + " over " +
                       std::to_string(propath.size()) + " folders");
          // A Bare graph loaded toward the target scans only the files whose bytes name a way to
          // it, and its JSON answer must match the whole graph's byte for byte.
          Graph part = Graph::Bare({p.Root, propath});
          part.LoadToward(path, depth);
          EXPECT_EQ(
              base::json::Dump(base::json::Encode(Answer(part, path, class_name, depth, 0))),
              base::json::Dump(base::json::Encode(Answer(whole, path, class_name, depth, 0))));
        }
      }
    }
  }

  // Files that don't lead to the target aren't scanned: their references to one another are
  // left out.
  Project p;
  p.File("src/t.p", "");
  p.File("src/a.p", "RUN t.p.\n");
  p.File("src/u.p", "RUN w.p.\n");
  p.File("src/w.p", "");
  const std::vector<std::string> propath = {p.Root + "/src"};
  Graph part = Graph::Bare({p.Root, propath});
  part.LoadToward(p.Root + "/src/t.p");
  // Files() counts all four walked files. u.p is not scanned, though, so its RUN of w.p never
  // becomes an edge.
  EXPECT_EQ(part.Files(), 4u);
  EXPECT_EQ(part.Dependents(p.Root + "/src/t.p").size(), 1u);
  EXPECT_TRUE(part.Dependents(p.Root + "/src/w.p").empty());

  // Nor, for the direct dependents alone, those that lead to the target only through another.
  p.File("src/b.p", "RUN a.p.\n");
  Graph direct = Graph::Bare({p.Root, propath});
  // At depth 1 only direct referrers of t.p are scanned, so b.p, which reaches t.p only through
  // a.p, is counted but not linked.
  direct.LoadToward(p.Root + "/src/t.p", 1);
  EXPECT_EQ(direct.Files(), 5u);
  EXPECT_EQ(direct.Dependents(p.Root + "/src/t.p").size(), 1u);
  EXPECT_TRUE(direct.Dependents(p.Root + "/src/a.p").empty());

  // Nor, for those of a file in a folder of its own, those that name another file of its name.
  p.File("src/inc/x.i", "");
  p.File("src/lib/x.i", "");
  p.File("src/c.p", "{inc/x.i}\n");
  p.File("src/d.p", "{lib/x.i}\n");
  Graph named = Graph::Bare({p.Root, propath});
  // inc/x.i and lib/x.i share a stem, yet only c.p's reference to inc/x.i is linked, and d.p's
  // reference to lib/x.i is not.
  named.LoadToward(p.Root + "/src/inc/x.i", 1);
  EXPECT_EQ(named.Dependents(p.Root + "/src/inc/x.i").size(), 1u);
  EXPECT_TRUE(named.Dependents(p.Root + "/src/lib/x.i").empty());
}

}  // namespace
}  // namespace vexo::deps
