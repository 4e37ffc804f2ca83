#include "qtbridge/application.h"

#include <QFileOpenEvent>
#include <QPointer>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "qtbridge/keyevent.h"
#include "qtbridge/pycall.h"
#include "qtbridge/sipglue.h"

using qtbridge::GilGuard;
using vorn::PyRef;

namespace {

// QApplication keeps its argument count by reference: the plain
// constructor's must outlive every application made with it.
int gEmptyArgc = 0;
char* gEmptyArgv[] = {nullptr};

// The application of CreateInstance (never deleted by this module; the
// pointer empties should anyone else delete it).
QPointer<VGuiApplication>& Instance() {
  static auto* const instance = new QPointer<VGuiApplication>();
  return *instance;
}

// One argument as the bytes QApplication gets: bytes up to their first NUL,
// anything else encoded to UTF-8 (a non-str fails with the encoder's
// TypeError). False with an error set.
bool ReadArgument(PyObject* item, std::string* out) {
  PyRef utf8;
  if (!PyBytes_Check(item)) {
    utf8 = PyRef::Steal(PyUnicode_AsUTF8String(item));
    if (!utf8) return false;
    item = utf8.get();
  }
  const char* const data = PyBytes_AS_STRING(item);
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(item));
  const void* const nul = std::memchr(data, '\0', size);
  out->assign(data, nul ? static_cast<const char*>(nul) - data : size);
  return true;
}

// Reads the sequence into an argument count and vector that are never
// freed. False with an error set, and nothing kept.
bool ReadArguments(PyObject* args, int** argc, char*** argv) {
  const Py_ssize_t count = PySequence_Size(args);
  if (count < 0) return false;
  if (count >= INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "too many arguments");
    return false;
  }
  std::vector<std::string> items(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef item = PyRef::Steal(PySequence_GetItem(args, i));
    if (!item || !ReadArgument(item.get(), &items[i])) return false;
  }
  *argc = new int(static_cast<int>(count));
  *argv = new char*[items.size() + 1];
  for (std::size_t i = 0; i < items.size(); ++i) {
    (*argv)[i] = new char[items[i].size() + 1];
    std::memcpy((*argv)[i], items[i].c_str(), items[i].size() + 1);
  }
  (*argv)[items.size()] = nullptr;
  return true;
}

}  // namespace

bool VGuiNativeEventFilter::nativeEventFilter(const QByteArray& event_type, void* message, long* /*result*/) {
  // Only messages of our own type are key-event records; the window
  // system's (xcb events under X) go on unread.
  if (event_type != kNativeKeyEventType || !message) return false;
  return qtbridge::GuardQtEntry(false, [&] {
    return application_->macEventFilter(nullptr, *static_cast<const VornNativeKeyEvent*>(message));
  });
}

VGuiApplication::VGuiApplication() : QApplication(gEmptyArgc, gEmptyArgv) {}

VGuiApplication::VGuiApplication(int& argc, char** argv)
    : QApplication(argc, argv), native_filter_(std::make_unique<VGuiNativeEventFilter>(this)) {
  installNativeEventFilter(native_filter_.get());
}

VGuiApplication::~VGuiApplication() {
  if ((native_key_callback_ || file_open_callback_) && Py_IsInitialized()) {
    GilGuard gil;
    ClearCallbacks();
  }
  native_filter_.reset();  // which takes it off the event dispatcher
}

VGuiApplication* VGuiApplication::CreateInstance(PyObject* args) {
  QPointer<VGuiApplication>& instance = Instance();
  if (instance) return instance;
  if (QCoreApplication::instance()) {
    PyErr_SetString(PyExc_RuntimeError, "a QApplication already exists");
    return nullptr;
  }
  int* argc = nullptr;
  char** argv = nullptr;
  if (!ReadArguments(args, &argc, &argv)) return nullptr;
  instance = new VGuiApplication(*argc, argv);
  return instance;
}

// Keeps a callable, or nothing for anything else (None clears). The old
// callable is released last, as its finalizer may run Python code.
static void SetCallable(PyRef& slot, PyObject* callable) {
  PyRef old = std::move(slot);
  if (PyCallable_Check(callable)) slot = PyRef::Borrow(callable);
}

void VGuiApplication::SetNativeKeyEventCallback(PyObject* callable) { SetCallable(native_key_callback_, callable); }

void VGuiApplication::SetFileOpenCallback(PyObject* callable) { SetCallable(file_open_callback_, callable); }

int VGuiApplication::VisitCallbacks(visitproc visit, void* arg) const {
  for (const PyRef* slot : {&native_key_callback_, &file_open_callback_}) {
    if (*slot) {
      if (const int r = visit(slot->get(), arg)) return r;
    }
  }
  return 0;
}

void VGuiApplication::ClearCallbacks() {
  // Both slots are empty before either callable's finalizer can run.
  PyRef native_key = std::move(native_key_callback_);
  PyRef file_open = std::move(file_open_callback_);
}

bool VGuiApplication::macEventFilter(void* /*handler_ref*/, const VornNativeKeyEvent& event) {
  if (!native_key_callback_) return false;
  if (event.type != MacNSKeyDown && event.type != MacNSKeyUp) return false;
  // The view shares a copy of the event: one the callable keeps, or copies,
  // never reaches the sender's record after this call.
  bool view_deleted = false;  // outlives the view, which sets it as it goes
  auto view = std::make_unique<MacNSEventRef>(qtbridge::KeyEventCopy::Of(event));
  view->NoteDeletionIn(&view_deleted);
  GilGuard gil;
  const PyRef callback = native_key_callback_;  // the call may replace it
  if (!callback) return false;
  bool consumed = true;  // unless the callable answers otherwise
  const PyRef wrapper = PyRef::Steal(qtbridge::WrapUnownedKeyEventView(view.get()));
  if (wrapper) {
    const PyRef result = PyRef::Steal(PyObject_CallOneArg(callback.get(), wrapper.get()));
    const int truth = result ? PyObject_IsTrue(result.get()) : -1;
    if (truth >= 0) consumed = truth;
  }
  const PyRef exit = qtbridge::TakePendingExit();
  qtbridge::PrintPendingError();
  if (view_deleted) {
    // The callable deleted the view (sip.delete): it is freed already.
    (void)view.release();
  } else if (wrapper && !qtbridge::WrapperDeleted(wrapper.get())) {
    // Emptied first, so that a view kept by the callable reads as empty even
    // where it cannot be invalidated; Python then owns and frees it.
    view->Reset();
    if (!qtbridge::InvalidateSipWrapper(wrapper.get())) {
      view->NoteDeletionIn(nullptr);
      qtbridge::GiveToPython(wrapper.get());
      (void)view.release();
    }
  }
  // A view the callable only marked deleted (sip.setdeleted) is no longer
  // sip's to free: `view` frees it, as it does one that was never wrapped.
  if (exit) qtbridge::HandOnExit(exit);
  return consumed;
}

bool VGuiApplication::event(QEvent* event) {
  qtbridge::GuardQtEntry([&] {
    if (event->type() != QEvent::FileOpen || !file_open_callback_) return;
    // Only a real file-open event has a file name: another event of that
    // number (PyQt5 can make one) would be read past its end.
    if (const auto* open = dynamic_cast<const QFileOpenEvent*>(event)) CallFileOpenCallback(open->file());
  });
  return QApplication::event(event);
}

void VGuiApplication::CallFileOpenCallback(const QString& file) {
  const QByteArray utf8 = file.toUtf8();
  GilGuard gil;
  const PyRef callback = file_open_callback_;  // the call may replace it
  if (!callback) return;
  const PyRef name = PyRef::Steal(PyUnicode_DecodeUTF8(utf8.constData(), utf8.size(), nullptr));
  const PyRef result = PyRef::Steal(name ? PyObject_CallOneArg(callback.get(), name.get()) : nullptr);
  // The answer's value means nothing; only a failure to give one is reported.
  if (!result || PyObject_IsTrue(result.get()) < 0) {
    PyRef exit = qtbridge::TakePendingExit();
    qtbridge::PrintPendingError();
    if (exit) qtbridge::HandOnExit(std::move(exit));
  }
}
