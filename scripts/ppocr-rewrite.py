#!/usr/bin/python3
"""Rewrites PaddleOCR's PP-OCRv4 recognition graph (ONNX, opset 9) into one that
OpenCV 4.6's ONNX importer loads and that then runs at any line width.

    ppocr-rewrite.py INPUT.onnx OUTPUT.onnx

The importer of OpenCV 4.6 works on fixed shapes. The graph is therefore read at two
input widths (onnx's shape inference with data propagation), and every tensor shape that
the graph computes at run time is written into it as a constant, -1 on the axis that
grows with the width (the sequence of the line). In detail:

1. Reshape targets built from Shape -> Cast -> Slice -> Concat chains become constants.
2. Mul/Add/Sub/Div of a (1, L, C) activation with a constant vector of C values would be
   imported as a Scale layer on axis 1 and fail; each is wrapped between
   Reshape(-1, C) and Reshape(1, -1, C).
3. ReduceMean over the last axis (the layer norms) becomes a MatMul with a (C, 1)
   column of 1/C, which holds at every width.
4. Squeeze becomes a Reshape with -1 on the sequence axis.
5. The input is pinned to 1x3x48x320 for the import; intermediate shapes are dropped.

The output is the same bytes for the same input and the same onnx package.
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

PINNED_WIDTH = 320
WIDTHS = (320, 640)


def with_input_width(model, width):
    copy = onnx.ModelProto()
    copy.CopyFrom(model)
    dims = copy.graph.input[0].type.tensor_type.shape.dim
    for dim, value in zip(dims, (1, 3, 48, width)):
        dim.Clear()
        dim.dim_value = value
    del copy.graph.value_info[:]
    return copy


def inferred_shapes(model, width):
    """The shape of every tensor of the graph at one input width, where it is known."""
    inferred = shape_inference.infer_shapes(with_input_width(model, width))
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.input) + list(
            inferred.graph.output):
        tensor = info.type.tensor_type
        if tensor.HasField("shape") and all(d.HasField("dim_value") for d in tensor.shape.dim):
            shapes[info.name] = [d.dim_value for d in tensor.shape.dim]
    return shapes


def evaluate(name, producers, constants, shapes):
    """The value of a small tensor that the graph computes from shapes (Shape, Cast,
    Slice, Concat, Unsqueeze, Gather of constants); None when it is not such a tensor."""
    if name in constants:
        return constants[name]
    node = producers.get(name)
    if node is None:
        return None
    attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
    if node.op_type == "Shape":
        shape = shapes.get(node.input[0])
        return None if shape is None else np.array(shape, dtype=np.int64)
    inputs = [evaluate(i, producers, constants, shapes) for i in node.input]
    if any(i is None for i in inputs):
        return None
    if node.op_type == "Cast":
        types = {1: np.float32, 6: np.int32, 7: np.int64}
        return inputs[0].astype(types[attributes["to"]])
    if node.op_type == "Slice" and len(inputs) == 1:
        value = inputs[0]
        for axis, start, end in zip(attributes.get("axes", range(value.ndim)), attributes["starts"],
                                    attributes["ends"]):
            index = [slice(None)] * value.ndim
            index[axis] = slice(start, end)
            value = value[tuple(index)]
        return value
    if node.op_type == "Concat":
        return np.concatenate(inputs, axis=attributes["axis"])
    if node.op_type == "Unsqueeze":
        return np.expand_dims(inputs[0], tuple(attributes["axes"]))
    if node.op_type == "Gather":
        return np.take(inputs[0], inputs[1], axis=attributes.get("axis", 0))
    return None


def reshaped(input_shape, target):
    """The shape that Reshape makes of `input_shape` with the target vector (0 copies a
    dimension, -1 takes the rest)."""
    shape = [input_shape[i] if t == 0 else int(t) for i, t in enumerate(target)]
    if -1 in shape:
        known = int(np.prod([d for d in shape if d != -1]))
        shape[shape.index(-1)] = int(np.prod(input_shape)) // known
    return shape


def shape_with_free_axis(name, a, b):
    """A shape with -1 where it differs between the two widths."""
    if a is None or b is None or len(a) != len(b):
        raise SystemExit(f"ppocr-rewrite: no fixed shape found for {name}")
    shape = [x if x == y else -1 for x, y in zip(a, b)]
    if shape.count(-1) > 1:
        raise SystemExit(f"ppocr-rewrite: {name} grows on more than one axis: {a} / {b}")
    return shape


class Rewriter:
    def __init__(self, model):
        self.model = model
        self.graph = model.graph
        self.constants = {}  # output name -> numpy value of every Constant node
        for node in self.graph.node:
            if node.op_type == "Constant":
                self.constants[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)
        self.counter = 0
        self.shapes = None

    def fresh(self, stem):
        self.counter += 1
        return f"ocrsnap.{stem}.{self.counter}"

    def constant(self, values, dtype):
        name = self.fresh("const")
        value = np.array(values, dtype=dtype)
        self.constants[name] = value
        tensor = numpy_helper.from_array(value, name)
        return name, helper.make_node("Constant", [], [name], name=name, value=tensor)

    def free_shape(self, tensor):
        return shape_with_free_axis(tensor, self.shapes[0].get(tensor), self.shapes[1].get(tensor))

    def computed_reshapes(self):
        return [n for n in self.graph.node
                if n.op_type == "Reshape" and n.input[1] not in self.constants]

    def fix_reshape_targets(self):
        """Writes every Reshape target that the graph computes as a constant. Shape
        inference stops at the first such Reshape, so this goes on pass by pass."""
        fixed = 0
        while self.computed_reshapes():
            shapes = [inferred_shapes(self.model, w) for w in WIDTHS]
            producers = {o: n for n in self.graph.node for o in n.output}
            progress = False
            for node in self.computed_reshapes():
                results = []
                for widthShapes in shapes:
                    target = evaluate(node.input[1], producers, self.constants, widthShapes)
                    source = widthShapes.get(node.input[0])
                    if target is None or source is None:
                        break
                    results.append(reshaped(source, target.tolist()))
                if len(results) != len(WIDTHS):
                    continue
                name, const = self.constant(shape_with_free_axis(node.output[0], *results),
                                            np.int64)
                self.graph.node.insert(list(self.graph.node).index(node), const)
                node.input[1] = name
                fixed += 1
                progress = True
            if not progress:
                raise SystemExit("ppocr-rewrite: a Reshape target cannot be computed")
            self.drop_unused()
        return fixed

    def rewrite(self):
        counts = {"reshape targets": self.fix_reshape_targets(), "wrapped vector ops": 0,
                  "ReduceMean": 0, "Squeeze": 0}
        self.shapes = [inferred_shapes(self.model, w) for w in WIDTHS]
        nodes = []
        for node in self.graph.node:
            if node.op_type == "Squeeze":
                name, const = self.constant(self.free_shape(node.output[0]), np.int64)
                nodes.append(const)
                nodes.append(helper.make_node("Reshape", [node.input[0], name], list(node.output),
                                              name=node.name))
                counts["Squeeze"] += 1
            elif node.op_type == "ReduceMean" and self.reduces_last_axis(node):
                size = self.shapes[0][node.input[0]][-1]
                name, const = self.constant(np.full((size, 1), 1.0 / size), np.float32)
                nodes.append(const)
                nodes.append(helper.make_node("MatMul", [node.input[0], name], list(node.output),
                                              name=node.name))
                counts["ReduceMean"] += 1
            elif node.op_type in ("Mul", "Add", "Sub", "Div") and self.vector_op(node) is not None:
                nodes.extend(self.wrapped(node, self.vector_op(node)))
                counts["wrapped vector ops"] += 1
            else:
                nodes.append(node)
        del self.graph.node[:]
        self.graph.node.extend(nodes)
        self.drop_unused()
        return counts

    def reduces_last_axis(self, node):
        attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        rank = len(self.shapes[0][node.input[0]])
        axes = [a % rank for a in attributes.get("axes", [])]
        return axes == [rank - 1] and attributes.get("keepdims", 1) == 1

    def vector_op(self, node):
        """The channel count C when the node combines a (1, L, C) activation with a
        constant vector of C values; None otherwise."""
        for activation, other in ((0, 1), (1, 0)):
            value = self.constants.get(node.input[other])
            shape = self.shapes[0].get(node.input[activation])
            if value is None or shape is None or node.input[activation] in self.constants:
                continue
            if value.ndim == 1 and value.size > 1 and len(shape) == 3 and shape[2] == value.size:
                return value.size
        return None

    def wrapped(self, node, channels):
        flat_shape, flat_const = self.constant([-1, channels], np.int64)
        back_shape, back_const = self.constant([1, -1, channels], np.int64)
        activation = 0 if node.input[0] not in self.constants else 1
        flat = self.fresh("flat")
        inputs = list(node.input)
        inputs[activation] = flat
        result = self.fresh("result")
        return [
            flat_const,
            back_const,
            helper.make_node("Reshape", [node.input[activation], flat_shape], [flat],
                             name=self.fresh("reshape")),
            helper.make_node(node.op_type, inputs, [result], name=node.name),
            helper.make_node("Reshape", [result, back_shape], list(node.output),
                             name=self.fresh("reshape")),
        ]

    def drop_unused(self):
        """Removes the nodes whose outputs nothing uses any more (the Shape chains)."""
        needed = {o.name for o in self.graph.output}
        kept = []
        for node in reversed(self.graph.node):
            if any(o in needed for o in node.output):
                kept.append(node)
                needed.update(node.input)
        del self.graph.node[:]
        self.graph.node.extend(reversed(kept))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    model = onnx.load(sys.argv[1])
    counts = Rewriter(model).rewrite()
    pinned = with_input_width(model, PINNED_WIDTH)
    for output in pinned.graph.output:
        for dim in output.type.tensor_type.shape.dim:
            dim.Clear()
    onnx.checker.check_model(pinned)
    onnx.save(pinned, sys.argv[2])
    print("ppocr-rewrite: " + ", ".join(f"{n} {what}" for what, n in counts.items()))


if __name__ == "__main__":
    main()
