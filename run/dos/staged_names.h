// The hidden names a run gives what it keeps beside the pages: temporaries that become pages,
// and backups that keep the pages they replace until the new set is in place. Each carries a
// random part, so that nobody can plant a file or link at a name a run will take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bultex::staged_names {

// What every such name begins with; a leading dot hides it from the directory search.
constexpr std::string_view kPrefix = ".bultex-";

// ".bultex-" + sixteen hexadecimal digits of random + ".tmp".
std::string temporary(uint64_t random);
// ".bultex-" + sixteen hexadecimal digits of random + "." + the page's name + ".bak".
std::string backup(uint64_t random, std::string_view page);

// A temporary's name, of this form or of the form earlier runs gave them (".bultex-1234-0.tmp":
// the process id and a count).
bool is_temporary(std::string_view name);
// The name of the page a backup's name keeps, or nothing for a name that is none.
std::optional<std::string_view> backup_page(std::string_view name);

}  // namespace bultex::staged_names
