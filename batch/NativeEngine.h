#pragma once

#include "engine/FontChange.h"
#include "ooxml/NativeEdit.h"

#include <vector>

// The batch's bridge to the native engine, which edits Office Open XML
// workbooks itself, without an office.
class NativeEngine
{
public:
    // The run's changes, one per attribute or one for all three, as one edit.
    // Values are checked as the office path checks them; throws Failure.
    static ooxml::FontEdit editOf(const std::vector<FontChange>& changes);
    // Throws Failure for a scope the batch has no native counterpart for.
    static ooxml::EditScope scopeOf(ChangeScope scope);
};
