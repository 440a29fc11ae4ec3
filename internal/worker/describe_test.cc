/*
 * Tests that DescribeClasses returns one JSON text per asked name in the order asked, with an
 * unknown class given as an entry with an error text rather than as a failure, and that it still
 * works once the session has no pool.
 */
#include "internal/worker/describe.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

TEST(DescribeClassesTest, OneDescriptionPerNameInOrder) {
  testkit::SessionFixture f;
  auto r = DescribeClasses(base::Context::Background(), *f.Session,
                           {"progress.lang.object", "acme.Missing"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  // The class is asked for in lowercase and described under its own casing.
  auto object = base::json::Parse((*r)[0]);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ((*object)["name"], "Progress.Lang.Object");
  auto missing = base::json::Parse((*r)[1]);
  EXPECT_EQ((*missing)["error"], "class not found");
}

TEST(DescribeClassesTest, WorksWithoutAPoolOfItsOwn) {
  testkit::SessionFixture f;
  // The pool is closed before the pointer is cleared, so the call has to describe through a pool
  // of its own.
  f.Session->Workers->Close();
  f.Session->Workers = nullptr;
  auto r = DescribeClasses(base::Context::Background(), *f.Session, {"Progress.Lang.Error"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->size(), 1u);
}

}  // namespace
}  // namespace vexo::worker
