#pragma once
// A new multipart entity ("mixed" or "alternative") with a random boundary
// "_next_part." + 8 characters. Adds no member: a copy is a MimeEntity.

#include "mail/MimeEntity.h"

#include <string_view>

class MultipartEntity : public MimeEntity {
public:
    static constexpr std::string_view kBoundaryPrefix = "_next_part.";
    static constexpr size_t kBoundaryRandomLength = 8;
    // Every letter in both cases and the digits 1 to 9.
    static constexpr const char* kBoundaryAlphabet = "aA1bB2cC3dD4eE5fF6gG7hH8iI9jJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ";

    explicit MultipartEntity(std::string_view subtype);
};
