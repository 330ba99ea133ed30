"""The data-testing library: configuration, bias parameters, calculation handlers, the pipeline store and datasets."""

__all__: list[str] = []
