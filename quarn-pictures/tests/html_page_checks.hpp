// What the tests of the two HTML pages share: a written page taken apart into
// its markup and its embedded figures, read back with an independent JSON
// reader, and the checks that it stands alone and that no profile text can
// leave its data element.
#pragma once

#include <catch2/catch.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quarn_pictures_test {

struct Page {
  std::string html;
  std::string data_text;  // the text of the page's data script element
  nlohmann::json data;
};

// Takes the page `html` apart and parses the text of its data element `data_id`.
inline Page read_page(std::string html, std::string_view data_id) {
  Page page{.html = std::move(html)};
  const std::string open = "<script type=\"application/json\" id=\"" + std::string(data_id) + "\">";
  const std::size_t begin = page.html.find(open);
  REQUIRE(begin != std::string::npos);
  const std::size_t end = page.html.find("</script>", begin);
  REQUIRE(end != std::string::npos);
  page.data_text = page.html.substr(begin + open.size(), end - begin - open.size());
  page.data = nlohmann::json::parse(page.data_text);
  return page;
}

// Checks that the page is one document that fetches nothing, and that the
// shared script comes ahead of the page's own, which takes its helpers.
inline void check_self_contained(const Page& page) {
  CHECK(page.html.rfind("<!DOCTYPE html>", 0) == 0);
  CHECK(page.html.find("://") == std::string::npos);  // no address to fetch anything from
  const std::size_t shared = page.html.find("const quarnPage = ");
  REQUIRE(shared != std::string::npos);
  CHECK(page.html.find("} = quarnPage;", shared) != std::string::npos);
}

// Checks that the texts of a page whose profiles hold markup stayed inside
// its data element: the element holds no '<' or '&', the page has exactly
// its two script elements, data and code, and its code never hands text to
// the HTML parser.
inline void check_texts_contained(const Page& page) {
  CHECK(page.data_text.find('<') == std::string::npos);
  CHECK(page.data_text.find('&') == std::string::npos);
  std::size_t scripts = 0;
  for (std::size_t at = page.html.find("<script"); at != std::string::npos;
       at = page.html.find("<script", at + 1)) {
    ++scripts;
  }
  CHECK(scripts == 2);
  CHECK(page.html.find("innerHTML") == std::string::npos);
  CHECK(page.html.find("insertAdjacentHTML") == std::string::npos);
  CHECK(page.html.find("document.write") == std::string::npos);
}

}  // namespace quarn_pictures_test
