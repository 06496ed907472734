/*
 * Looks up request codes by an exact linear search of kLanguageTypes, and joins the codes in their
 * array order for messages.
 */
#include "base/LanguageTypes.h"

#include <algorithm>

bool IsKnownLanguageType(std::string_view code) {
    return std::find(kLanguageTypes.begin(), kLanguageTypes.end(), code) != kLanguageTypes.end();
}

std::string LanguageTypeList() {
    std::string list;
    for (const std::string_view code : kLanguageTypes) {
        if (!list.empty())
            list += ", ";
        list += code;
    }
    return list;
}
