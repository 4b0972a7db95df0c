#include "reporting/secret_redaction.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tamro {
namespace {

constexpr std::string_view secret_names[] = {"community", "auth-passphrase", "privacy-passphrase"};
constexpr std::string_view mask = "***";

// Characters replaced by the mask: [begin, end).
struct span {
  std::size_t begin;
  std::size_t end;
};

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == ':';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the name is written at `at` as a whole name, not as part of a longer one.
bool names_at(std::string_view text, std::size_t at, std::string_view name) {
  if (text.compare(at, name.size(), name) != 0) return false;
  const std::size_t after = at + name.size();
  return after == text.size() || !is_name_char(text[after]);
}

// <community>...</community>: the contents, up to the closing tag (a CDATA section may hold
// one) or, in a dump cut short, to the end.
void element_values(std::string_view text, std::vector<span>& spans) {
  for (std::size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    for (const auto name : secret_names) {
      if (!names_at(text, open + 1, name)) continue;
      const std::size_t tag_end = text.find('>', open);
      if (tag_end == std::string_view::npos || text[tag_end - 1] == '/') break;
      const std::size_t begin = tag_end + 1;
      std::size_t search = begin;
      if (text.compare(begin, 9, "<![CDATA[") == 0) {
        const std::size_t cdata_end = text.find("]]>", begin);
        search = cdata_end == std::string_view::npos ? text.size() : cdata_end;
      }
      std::size_t end = text.find("</" + std::string(name), search);
      if (end == std::string_view::npos) end = text.size();
      if (end > begin) spans.push_back({begin, end});
      break;
    }
  }
}

// community="...": the quoted value.
void attribute_values(std::string_view text, std::vector<span>& spans) {
  for (const auto name : secret_names) {
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
      if (at == 0 || !is_space(text[at - 1]) || !names_at(text, at, name)) continue;
      std::size_t next = at + name.size();
      while (next < text.size() && is_space(text[next])) ++next;
      if (next == text.size() || text[next] != '=') continue;
      ++next;
      while (next < text.size() && is_space(text[next])) ++next;
      if (next == text.size() || (text[next] != '"' && text[next] != '\'')) continue;
      const std::size_t begin = next + 1;
      std::size_t end = text.find(text[next], begin);
      if (end == std::string_view::npos) end = text.size();
      if (end > begin) spans.push_back({begin, end});
    }
  }
}

// scheme://user:password@host: what comes before the host.
void url_user_info(std::string_view text, std::vector<span>& spans) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < text.size() && !is_space(text[end]) &&
           std::string_view("/?#<>\"'").find(text[end]) == std::string_view::npos)
      ++end;
    const std::size_t user_end = text.substr(begin, end - begin).rfind('@');
    if (user_end != std::string_view::npos && user_end > 0)
      spans.push_back({begin, begin + user_end});
  }
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::vector<span> spans;
  element_values(text, spans);
  attribute_values(text, spans);
  url_user_info(text, spans);
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const span& a, const span& b) { return a.begin < b.begin; });
  std::string redacted;
  redacted.reserve(text.size());
  std::size_t copied = 0;
  for (const span& s : spans) {
    // A span inside one already masked (a URL in a community, say) is masked with it.
    if (s.end <= copied) continue;
    const std::size_t begin = std::max(s.begin, copied);
    redacted.append(text.substr(copied, begin - copied));
    if (begin == s.begin) redacted.append(mask);
    copied = s.end;
  }
  redacted.append(text.substr(copied));
  return redacted;
}

}  // namespace tamro
