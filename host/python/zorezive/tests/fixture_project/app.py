import shapes
from shapes import Box, describe as tell
from shapes.base import unit

box = Box(2)
label = tell(box)
