#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.h"
#include "util/result.h"

namespace bfp::json {

// Reads the fields of one record: an object (fields by key, unknown keys
// skipped, one of its own keys given twice fails) or an array of all the
// record's values in declaration order.
class RecordReader {
  public:
    // fields: the record's keys in declaration order.
    static Result<RecordReader, std::string> open(const Value& value, std::string_view record,
                                                  std::initializer_list<std::string_view> fields);

    // Required fields: missing or wrongly typed fails.
    Result<std::string, std::string> text(std::string_view key) const;
    // Optional fields: absent or null gives none.
    Result<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    Result<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
    Result<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
    // The raw value, or null when absent.
    const Value* find(std::string_view key) const;

  private:
    RecordReader(const Value* v, std::string record, std::vector<std::string> fields)
        : v_(v), record_(std::move(record)), fields_(std::move(fields)) {}
    const Value* v_;
    std::string record_;
    std::vector<std::string> fields_;
};

}  // namespace bfp::json
