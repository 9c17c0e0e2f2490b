#include "mail/MultipartEntity.h"

#include "framework/RandomString.h"
#include "framework/StringFormat.h"

#include <string>

MultipartEntity::MultipartEntity(std::string_view subtype)
{
    const std::string boundary =
        std::string(kBoundaryPrefix) + RandomString(kBoundaryRandomLength, kBoundaryAlphabet).ToString();
    SetBoundary(boundary);
    const std::string type(subtype);
    SetHeader("Content-Type",
              StringFormat("multipart/%s;\r\n    boundary=\"%s\"", type.c_str(), boundary.c_str()).ToString());
    SetHeader("Mime-Version", "1.0");
}
