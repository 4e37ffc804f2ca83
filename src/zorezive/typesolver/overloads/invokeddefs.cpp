// The defs that run when the objects of a resolved set are called: a def's
// own overloads, a class's constructors (inherited ones included, those
// every class has from the builtin object only on request), each mapped to
// the meaning it came from.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

// Sets invoked[def_single] = origin for every overload of the def's groups.
int MapOverloads(EngineObject* self, PyObject* def, PyObject* origin, PyObject* invoked, PyObject* ctx) {
  // The slot may hold something other than a support object, so its type is checked before the
  // cast below; a miss ends the call with an AttributeError.
  PyObject* const support = Obj(self->_fCallableSupport);
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->callable_support_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no callable support");
    return -1;
  }
  auto* const c = vorn::As<CallableSupport>(support);
  // FindOverloadGroups takes an iterable of singles, so the lone def goes in as a one-element set.
  // Its single-def path then yields at most one group, and no group leaves invoked unchanged.
  const PyRef one = PyRef::Steal(PySet_New(nullptr));
  if (!one || PySet_Add(one.get(), def) < 0) return -1;
  const PyRef groups = PyRef::Steal(c->ops()->FindOverloadGroups(c, one.get(), ctx));
  const PyRef it = groups ? PyRef::Steal(PyObject_GetIter(groups.get())) : PyRef();
  if (!it) return -1;
  const RecordNames& n = Names();
  while (PyRef group = PyRef::Steal(PyIter_Next(it.get()))) {
    const PyRef overloads = Field(group.get(), n.overload_list);
    const PyRef ov_it = overloads ? PyRef::Steal(PyObject_GetIter(overloads.get())) : PyRef();
    if (!ov_it) return -1;
    while (PyRef overload = PyRef::Steal(PyIter_Next(ov_it.get()))) {
      const PyRef def_single = Field(overload.get(), n.def_single);
      // A def already in the dict gets the new origin, so when two objects of the set lead to the
      // same overload, the one visited last is reported.
      if (!def_single || PyDict_SetItem(invoked, def_single.get(), origin) < 0) return -1;
    }
    // PyIter_Next gives null both at the end and on failure; without this test a failed inner loop
    // would carry on with an exception pending.
    if (PyErr_Occurred()) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Whether the def is one of the builtin object class's own members.
int IsBaseObjectMember(EngineObject* self, nf::SingleResolvedInfoObject* def) {
  PyObject* const loc = Obj(def->loc);
  PyObject* const cache = Obj(self->_fLocCache);
  // Without a location or a location cache nothing can be shown to be builtin, so the def counts
  // as an ordinary member and is kept.
  if (loc == Py_None || cache == Py_None) return 0;
  auto* const c = vorn::As<nf::LocationCacheObject>(cache);
  const int builtin = c->ops()->IsBuiltinLoc(c, loc);
  if (builtin <= 0) return builtin;
  PyObject* const scope = Obj(def->scope_name);
  if (!PyUnicode_Check(scope)) return 0;
  // The bar ends the class name in a scope such as "object|0|". Matching on "object" alone would
  // also take in a class whose name merely starts that way, such as "objects|0|".
  const PyRef prefix = vorn::Interned("object|");
  if (!prefix) return -1;
  const Py_ssize_t starts = PyUnicode_Tailmatch(scope, prefix.get(), 0, PY_SSIZE_T_MAX, -1);
  return starts < 0 ? -1 : starts > 0;
}

// Looks up both constructor names on an instance of the class and hands the defs found to
// MapOverloads with the class as origin. The caller must have checked that cls is a class single,
// since it is cast here untested.
int MapConstructors(EngineObject* self, PyObject* cls, int include_base_object, PyObject* invoked, PyObject* ctx) {
  nf::SingleResolvedInfoObject* const r = AsSingle(cls);
  const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  const PyRef instance = defined ? PyRef::Steal(nf::GetInstanceNameForClass(defined.get())) : PyRef();
  if (!instance) return -1;
  for (const char* member : {".__init__", ".__new__"}) {
    const PyRef text = vorn::Interned(member);
    const PyRef term = text ? PyRef::Steal(nf::FullyScopedName(Obj(r->loc), instance.get(), text.get())) : PyRef();
    const PyRef found = term ? PyRef::Steal(self->ops()->base.Resolve(&self->base, term.get(), ctx, 1)) : PyRef();
    const PyRef it = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
    if (!it) return -1;
    while (PyRef def = PyRef::Steal(PyIter_Next(it.get()))) {
      // A constructor name can resolve to something that is no def; such a meaning has no
      // overloads to map and is passed over.
      if (!IsSingle(def.get()) || !AsSingle(def.get())->ops->IsDef(AsSingle(def.get()))) continue;
      if (!include_base_object) {
        const int base = IsBaseObjectMember(self, AsSingle(def.get()));
        if (base < 0) return -1;
        // Left out before its overloads are mapped, so a class without constructors of its own
        // adds nothing here unless include_base_object is set.
        if (base) continue;
      }
      if (MapOverloads(self, def.get(), cls, invoked, ctx) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
  }
  return 0;
}

}  // namespace

// Returns a new dict from def single to the member of obj_resolved that led to it. For a set
// holding a def f and a class C, f's overloads map to f and C's constructors map to C. Members
// that are neither def nor class add nothing, while an item that is no single is a TypeError.
PyObject* GetDefsInvokedWhenCalled(EngineObject* self, PyObject* obj_resolved, int include_base_object,
                                   PyObject* ctx) {
  OwnContext context;
  // The calls below use context.ctx and not the ctx parameter, which may be None when the caller
  // has no context to give.
  if (!context.Take(self, ctx)) return nullptr;
  PyRef invoked = PyRef::Steal(PyDict_New());
  const PyRef it = invoked ? PyRef::Steal(PyObject_GetIter(obj_resolved)) : PyRef();
  if (!it) return nullptr;
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsSingle(single.get())) {
      PyErr_Format(PyExc_TypeError, "expected CSingleResolvedInfo, got %.200s", Py_TYPE(single.get())->tp_name);
      return nullptr;
    }
    nf::SingleResolvedInfoObject* const r = AsSingle(single.get());
    int status = 0;
    if (r->ops->IsDef(r)) {
      status = MapOverloads(self, single.get(), single.get(), invoked.get(), context.ctx.get());
    } else if (r->ops->IsClass(r)) {
      status = MapConstructors(self, single.get(), include_base_object, invoked.get(), context.ctx.get());
    }
    if (status < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : invoked.release();
}

namespace {

constexpr vorn::Params kDefsInvokedParams{"GetDefsInvokedWhenCalled",
                                          {"obj_resolved", "include_base_object=False", "ctx=None"}, 1};

PyObject* PyGetDefsInvokedWhenCalled(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kDefsInvokedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(Obj(arg[2]), vorn::AsType(gState->infer_context_class), "ctx")) return nullptr;
  // A flag that was left out is null here and counts as false; a given object may fail its truth
  // test, which gives -1 and ends the call.
  const int include = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (include < 0) return nullptr;
  EngineObject* const e = vorn::As<EngineObject>(self);
  // Called through the engine's table and not directly, so an engine with another entry there is
  // served by its own.
  return e->ops()->GetDefsInvokedWhenCalled(e, arg[0], include, Obj(arg[2]));
}

}  // namespace

PyMethodDef kDefsInvokedRows[] = {
    vorn::Method<&PyGetDefsInvokedWhenCalled>(kDefsInvokedParams, "The defs invoked when the objects are called."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
