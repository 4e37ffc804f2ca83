from .base import Shape


class Square(Shape):
    sides = 4

    def __init__(self, side):
        Shape.__init__(self, "square")
        self.side = side

    @staticmethod
    def make(side):
        return Square(side)

    @classmethod
    def build(cls, side):
        return cls(side)


def area_of(square):
    return square.side ** 2
