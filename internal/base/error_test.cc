/*
 * Tests the error type: wrapping with %w keeps the inner error reachable through Is and cause().
 * The fixed error values carry their texts and match by identity. An empty Error converts to
 * false, and a Result holds either a value or an error.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace vexo::base {
namespace {

TEST(ErrorTest, WrappedCausesStayReachable) {
  Error inner = Errorf("reading %q: %s", "a.df", "no such file");
  // %w both writes the inner message into the text and records inner as the cause; %q quotes its
  // argument, as the expected message shows.
  Error outer = Errorf("environment %q: %w", "dev", inner);
  EXPECT_EQ(outer.message(), "environment \"dev\": reading \"a.df\": no such file");
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_EQ(outer.cause(), inner);
  // Is follows causes from the outer error inward only, so the inner error does not match the
  // error that wraps it.
  EXPECT_FALSE(inner.Is(outer));

  Error stopped = Errorf("%s: %w", "compile", ErrWorkerStopped());
  // Two levels of wrapping: retry wraps stopped, which wraps the fixed value, and Is still reaches
  // it.
  EXPECT_TRUE(Errorf("retry: %w", stopped).Is(ErrWorkerStopped()));
  EXPECT_FALSE(stopped.Is(ErrTimeLimit()));
  // A copy of the text is not the fixed value: identity, not equality of messages.
  EXPECT_FALSE(Error::New("OpenEdge worker stopped").Is(ErrWorkerStopped()));
}

TEST(ErrorTest, FixedValuesHaveTheirTexts) {
  struct Case {
    const Error& Err;
    const char* Text;
  } cases[] = {
      {ErrWorkerStopped(), "OpenEdge worker stopped"},
      {ErrTimeLimit(), "the request ran past its time limit"},
      {ErrNoResult(), "OpenEdge session produced no result"},
      {ErrClassNotFound(), "class not found"},
      {ErrNotFound(), "not found"},
      {ErrShuttingDown(), "VE-XO is shutting down"},
      {ErrNotInitialized(), "not_initialized"},
      {ErrNotCHM(), "not a valid CHM file"},
      {ErrInvalidLZX(), "invalid LZX data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Err.message(), c.Text);
    EXPECT_TRUE(c.Err.Is(c.Err));
  }
}

TEST(ErrorTest, NoErrorAndResults) {
  // A default Error is the no-error value: false in a condition, empty message; a Result built
  // from a value reports the same empty Error from error().
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  Result<int> good = 42;
  Result<int> bad = ErrNotFound();
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);
  EXPECT_FALSE(good.error());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrNotFound()));
}

}  // namespace
}  // namespace vexo::base
