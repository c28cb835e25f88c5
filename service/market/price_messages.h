// The texts of a price file's refusals: which line, which column, what was expected and found.
#ifndef TICKORA_SERVICE_PRICE_MESSAGES_H
#define TICKORA_SERVICE_PRICE_MESSAGES_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.h"
#include "price_file.h"
#include "price_forms.h"

namespace tickora::service::price_reading {

struct Row;          // row_reader.h
enum class RowKind;  // row_values.h

ParseError error_at(std::size_t line, std::string message);
std::optional<ParseError> check_line_length(std::size_t number, std::size_t bytes);
// A field in an error text, which goes to the log: escaped and cut (a 10 MB line is no 10 MB
// log line).
std::string quoted(std::string_view text);
// Why a number's text is not kept, for the error naming it.
std::string refusal_text(NumberStatus status, bool volume);
// What a number of the file must look like, for an error on one that does not.
std::string number_hint(const Layout &layout);
// The error naming a row's field and what is wrong with it, into `error`; kError.
RowKind field_error(std::size_t number, const Row &row, const Layout &layout, Column column,
                    std::string_view why, ParseError &error);

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_PRICE_MESSAGES_H
