import math

__all__ = ["Shape", "unit"]


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name
        self._area = None

    @property
    def area(self):
        return self._area

    def scale(self, factor: float = 1.0) -> "Shape":
        self.factor = factor
        self.name.upper = 1
        return self


def unit():
    return Shape("unit")
