// VGuiApplication: the QApplication that hands file-open and native key
// events to Python callables.
#pragma once

#include <Python.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <memory>

#include "common/pyref.h"
#include "qtbridge/qtbridge.h"

class VGuiApplication;

// Passes the native key events among the event dispatcher's native messages
// to its application; every other message goes on unread.
class VGuiNativeEventFilter : public QAbstractNativeEventFilter {
 public:
  explicit VGuiNativeEventFilter(VGuiApplication* application) : application_(application) {}
  bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;

 private:
  VGuiApplication* application_;
};

class VGuiApplication : public QApplication {
  Q_OBJECT

 public:
  // An empty argument list and no native filter.
  VGuiApplication();
  // argc and argv must outlive the application (QApplication keeps both).
  VGuiApplication(int& argc, char** argv);
  ~VGuiApplication() override;

  // The one application of the process, made by the first call from the
  // sequence of arguments; later calls answer it and ignore theirs. nullptr
  // with a Python error set when an argument cannot be read. Needs the lock.
  static VGuiApplication* CreateInstance(PyObject* args);

  // Keep `callable` when it is callable, else clear. Need the lock.
  void SetNativeKeyEventCallback(PyObject* callable);
  void SetFileOpenCallback(PyObject* callable);

  // The collector's view of the two callables: visits each one kept, and
  // drops both (the last released after both slots are empty). Need the lock.
  int VisitCallbacks(visitproc visit, void* arg) const;
  void ClearCallbacks();

  // Hands a key-down or key-up event to the native-key callable; answers
  // whether the event is consumed.
  virtual bool macEventFilter(void* handler_ref, const VornNativeKeyEvent& event);

 protected:
  bool event(QEvent* event) override;

 private:
  void CallFileOpenCallback(const QString& file);

  vorn::PyRef native_key_callback_;
  vorn::PyRef file_open_callback_;
  std::unique_ptr<VGuiNativeEventFilter> native_filter_;
};
