/*
 * Lexes source text with the lexer's second argument true, passes all resulting tokens to
 * ParseDoc, and checks the result. The tests cover header fields, the choice of the last group and
 * the skipping of notices, layout comments, tags with parameter matching, annotation deprecations,
 * and the line-cleaning helpers.
 */
#include "internal/classes/doc.h"

#include <gtest/gtest.h>

#include "internal/abl/lexer.h"

namespace vexo::classes {
namespace {

DocInfo DocOf(std::string_view text) { return ParseDoc(abl::Lex(text, true)); }

TEST(ParseDocTest, HeaderBlockKeepsOnlyFieldsWithValues) {
  auto d = DocOf(
      "/*******************\n"
      "  Purpose: Load the customer\n"
      "  Author: <none>\n"
      "  Created: 01/02/2020\n"
      " *******************/");
  EXPECT_EQ(d.Text, "Purpose: Load the customer");
}

TEST(ParseDocTest, OnlyTheLastGroupAndNoNotices) {
  EXPECT_EQ(DocOf("// Computes the total").Text, "Computes the total");
  // "old" is parted from the last comment by a blank line, so it lies in an earlier group and is
  // ignored.
  EXPECT_EQ(DocOf("// old\n\n// Computes the total").Text, "Computes the total");
  // The two comments are adjacent: the first is a notice and is skipped, the second documents.
  EXPECT_EQ(DocOf("/* Copyright 2020 Acme */\n/* Loads orders */").Text, "Loads orders");
  // The word "purpose" keeps this comment from being a notice and also stops the removal of notice
  // paragraphs, so both lines stay.
  EXPECT_EQ(DocOf("/* Copyright 2020 Acme\n Purpose: load */").Text,
            "Copyright 2020 Acme\nPurpose: load");
  // A copyright box that also describes the code gives the description, without the notice.
  EXPECT_EQ(DocOf("/*********************************************************************\n"
                  "* Copyright (C) 2005 by Acme Software. All rights reserved.         *\n"
                  "* Use is subject to the license terms.                              *\n"
                  "*                                                                   *\n"
                  "* File:        custmaint.w                                          *\n"
                  "* Description: Maintains the customer file                          *\n"
                  "*********************************************************************/")
                .Text,
            "Description: Maintains the customer file");
  // An empty Description value does not count for HasField, so the comment is a notice and nothing
  // remains.
  EXPECT_EQ(DocOf("/* Copyright 2020 Acme\n   Description:\n*/").Text, "");
}

TEST(ParseDocTest, MarkersBannersAndNoticeBoxesDocumentNothing) {
  // Each pair holds the source text and the expected description. An empty expectation means that
  // every comment was a layout comment or a notice.
  const std::pair<std::string, std::string> cases[] = {
      {"/* _UIB-CODE-BLOCK-END */", ""},
      {"/* Loads it. */\n/* _UIB-CODE-BLOCK-END */", "Loads it."},
      {"/* ***************  Main Block  *************** */", ""},
      {"/**** Definitions ****/", ""},
      {"// ====== Helpers ======", ""},
      // A comment that blank lines part from the banner is not in the nearest group.
      {"/* Loads it. */\n\n/* ---- Internal Procedures ---- */", ""},
      {"/* TODO */\n\n\n/* ******************  Methods  ****************** */", ""},
      {"/* ---- Internal Procedures ---- */\n/* Loads it. */", "Loads it."},
      {"/* Loads it. */", "Loads it."},
      {"/* _not a marker */", "_not a marker"},
      {"/***** one two three four five six seven *****/", "one two three four five six seven"},
      // AppBuilder's and the ADM's section banners, framed on both sides or one.
      {"/* ***************************  Definitions  ************************** */", ""},
      {"/* Parameters Definitions ---                                           */", ""},
      {"/* Local Variable Definitions ---                                       */", ""},
      {"/* ********************  Preprocessor Definitions  ******************** */", ""},
      {"/* **********************  Internal Procedures  *********************** */", ""},
      {"/* ***********  Runtime Attributes and AppBuilder Settings  *********** */", ""},
      {"/* ************************* Included-Libraries *********************** */", ""},
      {"/* =====  Functions: */", ""},
      // Any other framed line documents.
      {"/**** Returns the total ****/", "Returns the total"},
      {"/* *** Loads the definitions *** */", "Loads the definitions"},
      {"/* ---- Checks the credit limit */", "Checks the credit limit"},
      {"/* Main Block */", "Main Block"},
      {"/** Main Block **/", "Main Block"},
      {"/*****************************/\n"
       "/* Copyright 2005 Acme Inc.  */\n"
       "/* All rights reserved.      */\n"
       "/*****************************/\n"
       "/* Loads it. */",
       "Loads it."},
  };
  // The source text is streamed into the failure message, so a failing case can be identified.
  for (const auto& [text, want] : cases) EXPECT_EQ(DocOf(text).Text, want) << text;
}

TEST(ParseDocTest, TagsParametersReturnsAndDeprecation) {
  // The blank line between the two param tags and "Second paragraph." ends the piCount tag and
  // starts a new paragraph.
  auto d = DocOf(
      "/* Sums the lines.\n"
      " * @param pcName the name\n"
      " *   spread over two lines\n"
      " * @param piCount how many\n"
      "\n"
      " * Second paragraph.\n"
      " * @return the total\n"
      " * @throws\n"
      " * @deprecated v12.2 use Other */");
  EXPECT_EQ(d.Text, "Sums the lines.\n\nSecond paragraph.");
  EXPECT_EQ(d.Returns, "the total");
  EXPECT_EQ(d.TagLines,
            (std::vector<std::string>{"@param pcName the name spread over two lines",
                                      "@param piCount how many", "@return the total", "@throws"}));
  ASSERT_TRUE(d.Deprecation);
  EXPECT_EQ(d.Deprecation->Since, "v12.2");
  EXPECT_EQ(d.Deprecation->Message, "use Other");

  Parameter a, b;
  a.Name = "pcNameX";
  b.Name = "piCount";
  // "pcNameX" matches no tag by name, so it takes the first param tag's text by position.
  EXPECT_EQ(d.ParamDocs({a, b}),
            (std::vector<std::string>{"the name spread over two lines", "how many"}));

  auto since = DocOf("// @deprecated since ever");
  ASSERT_TRUE(since.Deprecation);
  // "since" is not a version word, so Since stays empty and the whole text becomes the message.
  EXPECT_EQ(since.Deprecation->Since, "");
  EXPECT_EQ(since.Deprecation->Message, "since ever");
}

TEST(AnnotationDeprecatedTest, Attributes) {
  // from = '11.7' fills Since and reason = 'slow' fills Message. The "@Test" annotation before it
  // is skipped.
  auto d = AnnotationDeprecated({"@Test", "@Deprecated(from = '11.7', reason = 'slow')"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Since, "11.7");
  EXPECT_EQ(d->Message, "slow");
  auto bare = AnnotationDeprecated({"@Deprecated"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Since + bare->Message, "");
  EXPECT_FALSE(AnnotationDeprecated({"@Test"}));
}

TEST(CommentLinesTest, Cleaning) {
  EXPECT_EQ(JoinParagraphs({"a", "", "", "b", ""}), "a\n\nb");
  EXPECT_EQ(TrimDashes("--- Title ---"), " Title ");
  EXPECT_EQ(TrimDashes("- item -"), "- item -");
  EXPECT_EQ(CommentLines("/*-----\n * text **\n  ====  \n*/"),
            (std::vector<std::string>{"", "text", "", ""}));
  EXPECT_EQ(CommentLines("/// slashes "), std::vector<std::string>{"slashes"});
}

}  // namespace
}  // namespace vexo::classes
