// The precompiled header of the test programs that drive Qt windows: the
// common one and the Qt headers they share.
#pragma once

#include "tests/support/test_pch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <QWidget>
