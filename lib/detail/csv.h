// The two CSV parsers of the quote service's answers.
#ifndef TICKORA_DETAIL_CSV_H
#define TICKORA_DETAIL_CSV_H

#include "stocks.h"

namespace tickora::detail {

// Twelve three-letter month names, "Jan" first.
extern const char *const months[12];

// Splits the next field off `text` (or, when null, off the text of the previous call on this
// thread) at the first character of `delimiter`, honouring double quotes, which stay in the field.
// Writes NUL over the separator; returns the field (inside the text) or null when none is left.
char *csv_strtok(char *text, const char *delimiter);

// Parses a current-quote body (NUL-terminated, modified in place) into a new list that the caller
// releases with free_stocks; null when the body holds no line or a line lacks a field.
stock *parse_csv_file(char *body);

// Parses a history body (NUL-terminated, modified in place; first line a header) into a new list
// that the caller releases with free_stocks; null when no day line or a day line is short.
stock *parse_csv_history_file(char *body);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_CSV_H
