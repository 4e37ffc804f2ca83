"""Iteration, generators, annotated names and literals."""
from shapes.round import Circle, make_circle


class Digits:
    def __getitem__(self, index):
        return 7


for digit in Digits():
    pass


def counts():
    yield 1
    yield 2


def labelled():
    yield "a"
    result: str = "done"
    return result


def size() -> int:
    return 3


total: int = size()
ring: Circle = make_circle(1)
s = Circle(3)
pair = (1, "a")
table = {"a": 1}
