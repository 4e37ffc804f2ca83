// VGuiByTypeEventFilter: shows a target's eventFilter only the events of
// chosen types.
#pragma once

#include <Python.h>

#include <QObject>
#include <QPointer>
#include <QSet>

class VGuiByTypeEventFilter : public QObject {
  Q_OBJECT

 public:
  // The filter does not own the target; once the target is gone it forwards
  // nothing. A parent, when given, owns the filter.
  explicit VGuiByTypeEventFilter(QObject* target, QObject* parent = nullptr);

  // Replaces the valid types with the ints of an iterable. False with a
  // Python error set (the types unchanged) when an item is not an int.
  bool SetValidEventTypes(PyObject* types);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QObject> target_;
  QSet<int> valid_types_;
};
