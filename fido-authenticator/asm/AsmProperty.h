#pragma once
#include <utility>

// A read-write field of an ASM message: getter with the field's name, setter "set" plus
// the capitalised name.
#define FIDOASM_PROPERTY(Type, name, setter)                     \
public:                                                          \
    const Type& name() const { return name##_; }                 \
    void setter(Type value) { name##_ = std::move(value); }      \
                                                                 \
private:                                                         \
    Type name##_ {}
