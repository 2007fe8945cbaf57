// Typed reads of the core's resource store ("resource-storage"): the media of every project.
import { useStoreMirror } from "../bridge";

export type ResourceType = "image" | "video" | "audio" | "subtitle" | "file";

export interface Resource {
  id: string;
  storyId: string;
  name: string;
  type: ResourceType;
  url: string;
}

export interface ResourceStorage {
  resources: Resource[];
}

export const RESOURCE_STORE = "resource-storage";

const none: Resource[] = [];

/** Every resource record of every project; filter by `storyId` to show a project's. */
export function useAllResources(): Resource[] {
  return useStoreMirror<ResourceStorage, Resource[]>(RESOURCE_STORE, (s) => s?.resources ?? none);
}
