/*
 * Checks the request rules and the document against a tiny embedded page, whose table the build
 * generates in the same form as the real one. Lookups go through ResolvePageRequest or straight to
 * FindFile, and the document is compared as exact text.
 */
#include "backend/platform/embed/page_request.h"

#include <gtest/gtest.h>

#include "backend/platform/embed/testing/test_page.h"

namespace nivra::platform {
namespace {

TEST(PageRequestTest, AssetsByExactNameAndTheDocumentForEveryRoute) {
  struct Case {
    const char* target;
    const char* served;  // nullptr: not found
  };
  // The last three start with /assets/, so they are looked up literally and do not fall back to
  // the document. The path with two dots is not normalised: it matches no entry, although
  // /index.html exists.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/auth", "/index.html"},
      {"/folder/3", "/index.html"},
      {"/folder/3?x=1#top", "/index.html"},
      {"/nearby-sharing", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=2", "/assets/app.js"},
      {"/assets/style.css", "/assets/style.css"},
      {"/assets/missing.js", nullptr},
      {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},
  };
  for (const Case& c : cases) {
    const EmbeddedFile* file = ResolvePageRequest(testpage::Files(), c.target);
    if (c.served == nullptr) {
      EXPECT_EQ(file, nullptr) << c.target;
    } else {
      ASSERT_NE(file, nullptr) << c.target;
      EXPECT_EQ(file->path, c.served) << c.target;
    }
  }
}

TEST(PageRequestTest, GeneratedTableCarriesBytesAndContentTypes) {
  const EmbeddedFile* script = FindFile(testpage::Files(), "/assets/app.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(script->Text(), "console.log(\"app\");\n");
  const EmbeddedFile* empty = FindFile(testpage::Files(), "/assets/empty.svg");
  // A file without content is still an entry, with a type and zero bytes; only an unknown path
  // gives nullptr.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->contentType, "image/svg+xml");
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_EQ(FindFile(testpage::Files(), "/index.html")->contentType, "text/html; charset=utf-8");
}

TEST(PageRequestTest, TheDocumentCarriesTheStyleNonceOfItsPolicyAndTheHostScriptFirst) {
  const std::string index = "<!doctype html>\n<html>\n  <head>\n    <script type=\"module\" src=\"/a.js\"></script>\n";
  const PageDocument doc = PreparePageDocument(index, "n0nce", "<script src=\"/host.js\"></script>");
  // Compared whole, because order matters: the host's script has to stand before the page's own.
  EXPECT_EQ(doc.html,
            "<!doctype html>\n<html>\n  <head>\n    <meta property=\"csp-nonce\" content=\"n0nce\" />\n"
            "    <script src=\"/host.js\"></script>\n    <script type=\"module\" src=\"/a.js\"></script>\n");
  EXPECT_NE(doc.contentSecurityPolicy.find("style-src 'self' 'nonce-n0nce';"), std::string::npos);
  EXPECT_NE(doc.contentSecurityPolicy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(doc.contentSecurityPolicy.find("img-src 'self' data: blob:;"), std::string::npos);
  EXPECT_TRUE(doc.contentSecurityPolicy.starts_with("default-src 'self';"));
}

TEST(PageRequestTest, StyleNoncesAreFreshForEachRun) {
  const std::string a = NewStyleNonce();
  const std::string b = NewStyleNonce();
  EXPECT_EQ(a.size(), 32u);
  // npos means that no character outside the lowercase hex digits was found.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Equal values would take 128 random bits coming out the same twice.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nivra::platform
