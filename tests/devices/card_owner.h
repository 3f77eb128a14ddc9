#pragma once

#include "devices/win_rawinput.h"

#include <QEvent>
#include <QObject>

// A window that counts the card messages it receives and fetches nothing by itself.
class Owner : public QObject {
public:
    int cardMessages = 0;
    bool event(QEvent* e) override {
        if (e->type() == CardNoEvent) {
            ++cardMessages;
            return true;
        }
        return QObject::event(e);
    }
};
