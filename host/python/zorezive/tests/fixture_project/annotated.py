"""Annotated names, return annotations and literal displays."""
from shapes.base import Shape

limit: int = 10
origin: Shape = Shape("origin")
pair = (1, "one")
table = {"one": 1, "two": 2}


class Holder:
    def both(self):
        return (self, 1,)


def count_sides(shape: Shape) -> int:
    return shape.sides


def first_shape() -> Shape:
    return origin
