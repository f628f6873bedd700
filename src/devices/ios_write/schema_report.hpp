#pragma once
// A plain German description of the four record databases inside a local backup: whether each is
// there, the sizes of its log companions, row count and columns of the tables the writers use,
// its triggers and, in full, its whole schema. Reads only: the databases are opened read-only
// and immutable in place, so nothing is written beside them.
#include <filesystem>
#include <string>

namespace velunor::devices::ios_write {

// Never fails; every problem is a line of the report. Each line ends with a line feed.
std::string schema_report(const std::filesystem::path& backup, bool full);

}  // namespace velunor::devices::ios_write
