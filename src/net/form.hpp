#pragma once
// application/x-www-form-urlencoded bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::net {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Escapes one value as a query component: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte becomes %XX (upper-case hex).
std::string queryEscape(std::string_view s);
// Decodes a query component ("+" is a blank); malformed escapes stay as they are.
std::string queryUnescape(std::string_view s);

// "k=v&k=v" with the fields sorted by key (stable for equal keys).
std::string encodeForm(FormFields fields);
// Splits a form body into its fields, in order.
FormFields decodeForm(std::string_view body);

}  // namespace orvanta::net
