"""A package of shapes."""
from .base import *
from .derived import Square as Box

__all__ = ["Shape", "Box", "describe"]


def describe(shape):
    return shape.name
