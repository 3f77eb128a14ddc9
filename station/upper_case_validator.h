#pragma once

#include <QValidator>

// Machine and batch numbers are typed in capitals whatever the keyboard's state.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};
